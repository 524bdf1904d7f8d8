// Reading run requests: the job, its entities and volume lists, the volumes
// table, and the shared rules (forms, presence, repeated and missing keys,
// extra keys, paths and positions).
#include "quenza-model/job_reader.hpp"

#include <gtest/gtest.h>

#include <string>

#include "quenza-model/request_reader.hpp"

using namespace quenza;
using Kind = JsonReadError::Kind;

namespace {

// The members of a complete job, to be wrapped in braces.
constexpr std::string_view kJob =
    R"("id":"j","name":"n","status":"draft","sink":{"sinkType":"csv"},"entities":[],"createdAt":"c","updatedAt":"u")";

// The text of kJob is 108 characters, so the wrapped object takes 110. Expected columns in the
// table below depend on that: `{"job":` is 7 characters, so a body that ends right after the job
// stops at column 117. Changing the length of kJob shifts every such column.
std::string with_job(std::string_view before, std::string_view after = "") {
    return std::string(before) + "{" + std::string(kJob) + "}" + std::string(after);
}

// Returns a value, so it cannot use ASSERT_TRUE, which needs a void function. A refused body is
// recorded as a failure and the caller goes on with a default request. Only the first 200
// characters are printed, because one test passes a body of about a million brackets.
RunJobRequest read_ok(const std::string& body) {
    auto r = read_run_job_request(body);
    EXPECT_TRUE(r.ok()) << body.substr(0, 200) << "\n" << (r.ok() ? "" : r.error().text());
    return r.ok() ? std::move(r).value() : RunJobRequest{};
}

}  // namespace

// Each row is a body that must be refused, with the complete error text. Many bodies lack several
// required keys on purpose: the reader stops at the first error it meets, and absent keys are
// looked for only when the object closes, so a fragment such as `{"job":{"id":5}}` is enough to
// reach the error about `id`.
TEST(JobReader, RefusedRequests) {
    struct Case {
        const char* name;
        std::string body;
        // Holds path, message and position in one string. Columns count the bytes read on the
        // line: in `{"job":{"id":5}}` the 5 is byte 14, hence column 14. An absent key is reported
        // at the byte before the closing brace, so when that byte is a line feed the position is
        // column 0 of the next line. For an array that is too short, the length named is the
        // zero-based index of the first absent element that has no default: seven job values leave
        // index 7, volumes, to its default and fail at index 8, createdAt.
        std::string error;
        // Compared separately because the text does not show it. Well-formed JSON that does not
        // suit its field is mostly Data, but a status of null or 5 is Syntax, since the status
        // reader takes nothing but a string or an object.
        Kind kind;
    } cases[] = {
        // Missing, repeated and mistyped values.
        {"no job", R"({"volumes":{}})", "missing field `job` at line 1 column 13", Kind::Data},
        {"of two missing keys only the first is reported",
         R"({"job":{"id":"j","name":"n","status":"draft","sink":{"sinkType":"csv"},"entities":[]}})",
         "job: missing field `createdAt` at line 1 column 84", Kind::Data},
        {"missing key at the byte before the brace", "{\"job\":{\n}}", "job: missing field `id` at line 2 column 0",
         Kind::Data},
        {"an error inside a value comes before missing keys", R"({"job":{"id":5}})",
         "job.id: invalid type: integer `5`, expected a string at line 1 column 14", Kind::Data},
        {"repeated key with equal values", R"({"job":{"name":"a","name":"a"}})",
         "job: duplicate field `name` at line 1 column 25", Kind::Data},
        {"repeated key checked before its value is read", R"({"job":{"id":"a","id":[}})",
         "job: duplicate field `id` at line 1 column 21", Kind::Data},
        {"job of the wrong kind", R"({"job":"x"})",
         "job: invalid type: string \"x\", expected struct DataGenJob at line 1 column 10", Kind::Data},
        {"body of the wrong kind", "true",
         "invalid type: boolean `true`, expected struct RunJobRequest at line 1 column 4", Kind::Data},
        {"empty body", "", "EOF while parsing a value at line 1 column 0", Kind::EndOfInput},
        {"entities null", R"({"job":{"entities":null}})",
         "job.entities: invalid type: null, expected a sequence at line 1 column 23", Kind::Data},
        {"entity of the wrong kind, refused at the byte before its value", R"({"job":{"entities":[5]}})",
         "job.entities[0]: invalid type: integer `5`, expected struct DomainEntity at line 1 column 21", Kind::Data},
        {"entity list given an object", R"({"job":{"entities":{}}})",
         "job.entities: invalid type: map, expected a sequence at line 1 column 19", Kind::Data},
        {"sink of the wrong kind", R"({"job":{"sink":5}})",
         "job.sink: invalid type: integer `5`, expected struct SinkConfig at line 1 column 16", Kind::Data},
        {"job volume list entry incomplete", R"({"job":{"volumes":[{"entityId":"e","entityName":"n"}]}})",
         "job.volumes[0]: missing field `targetRowCount` at line 1 column 51", Kind::Data},
        {"job volume of the wrong kind", R"({"job":{"volumes":[[]]}})",
         "job.volumes[0]: invalid length 0, expected struct EntityVolume with 3 elements at line 1 column 20",
         Kind::Data},

        // Status words.
        {"status in capitals", R"({"job":{"status":"Draft"}})",
         "job.status: unknown variant `Draft`, expected one of `draft`, `configuring`, `ready`, `generating`, "
         "`completed`, `failed`, `paused`, `cancelled` at line 1 column 24",
         Kind::Data},
        {"status null is a syntax error", R"({"job":{"status":null}})",
         "job.status: expected value at line 1 column 18", Kind::Syntax},
        {"status number", R"({"job":{"status":5}})", "job.status: expected value at line 1 column 18", Kind::Syntax},
        {"status object with a value", R"({"job":{"status":{"draft":5}}})",
         "job.status.draft: invalid type: integer `5`, expected unit at line 1 column 27", Kind::Data},
        {"status object with an unknown word", R"({"job":{"status":{"Draft":null}}})",
         "job.status: unknown variant `Draft`, expected one of `draft`, `configuring`, `ready`, `generating`, "
         "`completed`, `failed`, `paused`, `cancelled` at line 1 column 25",
         Kind::Data},
        {"status object with a second key", R"({"job":{"status":{"draft":null,"x":1}}})",
         "job.status: expected value at line 1 column 30", Kind::Syntax},
        {"status object without a key", R"({"job":{"status":{}}})", "job.status: expected value at line 1 column 19",
         Kind::Syntax},

        // The volumes table.
        {"volumes null", with_job(R"({"job":)", R"(,"volumes":null})"),
         "volumes: invalid type: null, expected a map at line 1 column 132", Kind::Data},
        {"negative count", R"({"volumes":{"users":-5}})",
         "volumes.users: invalid value: integer `-5`, expected u64 at line 1 column 22", Kind::Data},
        {"count with a fraction", R"({"volumes":{"users":1000.0}})",
         "volumes.users: invalid type: floating point `1000.0`, expected u64 at line 1 column 26", Kind::Data},
        {"count with an exponent", R"({"volumes":{"users":1e3}})",
         "volumes.users: invalid type: floating point `1000.0`, expected u64 at line 1 column 23", Kind::Data},
        {"count minus zero", R"({"volumes":{"users":-0}})",
         "volumes.users: invalid type: floating point `-0.0`, expected u64 at line 1 column 22", Kind::Data},
        {"count beyond 64 bits", R"({"volumes":{"users":18446744073709551616}})",
         "volumes.users: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 40",
         Kind::Data},
        {"count null", R"({"volumes":{"users":null}})",
         "volumes.users: invalid type: null, expected u64 at line 1 column 24", Kind::Data},
        {"count string", R"({"volumes":{"users":"5"}})",
         "volumes.users: invalid type: string \"5\", expected u64 at line 1 column 23", Kind::Data},

        // Entities.
        {"generationOrder null", R"({"job":{"entities":[{"generationOrder":null}]}})",
         "job.entities[0].generationOrder: invalid type: null, expected i32 at line 1 column 43", Kind::Data},
        {"generationOrder above i32", R"({"job":{"entities":[{"generationOrder":2147483648}]}})",
         "job.entities[0].generationOrder: invalid value: integer `2147483648`, expected i32 at line 1 column 49",
         Kind::Data},
        {"generationOrder below i32", R"({"job":{"entities":[{"generationOrder":-2147483649}]}})",
         "job.entities[0].generationOrder: invalid value: integer `-2147483649`, expected i32 at line 1 column 50",
         Kind::Data},
        {"volumeOverride text", R"({"job":{"entities":[{"volumeOverride":"x"}]}})",
         "job.entities[0].volumeOverride: invalid type: string \"x\", expected u64 at line 1 column 41", Kind::Data},
        {"dependencies holding a number", R"({"job":{"entities":[{"dependencies":["a",1]}]}})",
         "job.entities[0].dependencies[1]: invalid type: integer `1`, expected a string at line 1 column 42",
         Kind::Data},

        // Array forms.
        {"job array of seven values stops at createdAt", R"({"job":["j","n",null,null,"draft",{"sinkType":"csv"},[]]})",
         "job: invalid length 8, expected struct DataGenJob with 11 elements at line 1 column 55", Kind::Data},
        {"job array of twelve values", R"({"job":["j","n",null,null,"draft",{"sinkType":"csv"},[],[],"c","u","1",5]})",
         "job: trailing characters at line 1 column 72", Kind::Syntax},
        {"job array with a comma after the last value",
         R"({"job":["j","n",null,null,"draft",{"sinkType":"csv"},[],[],"c","u","1",]})",
         "job: trailing comma at line 1 column 72", Kind::Syntax},
        {"entity array of five values stops at volumeOverride", R"({"job":{"entities":[["e","users","t",null,null]]}})",
         "job.entities[0]: invalid length 6, expected struct DomainEntity with 9 elements at line 1 column 46",
         Kind::Data},
        {"empty request array", "[]",
         "invalid length 0, expected struct RunJobRequest with 2 elements at line 1 column 1", Kind::Data},
        {"request array with a third value", with_job("[", R"(,{"u":1},3])"),
         "trailing characters at line 1 column 121", Kind::Syntax},
        {"error inside an array element", R"([{"id":"j","name":7}])",
         "[0].name: invalid type: integer `7`, expected a string at line 1 column 19", Kind::Data},

        // Extra keys and the end of the body.
        {"malformed value under an extra key", R"({"job":{"x":{"y":[1,2,}}}})",
         "job.x: expected value at line 1 column 23", Kind::Syntax},
        {"extra key with escapes named in the path", with_job(R"({"job":)", R"(,"a\u0062":[})"),
         "ab: expected value at line 1 column 130", Kind::Syntax},
        {"separator missing between keys", R"({"job":{"id":"j" "name":"n"}})",
         "job: expected `,` or `}` at line 1 column 18", Kind::Syntax},
        {"value after the body", with_job(R"({"job":)", "} x"), "trailing characters at line 1 column 120",
         Kind::Syntax},
        {"body cut short", with_job(R"({"job":)"), "EOF while parsing an object at line 1 column 117",
         Kind::EndOfInput},
    };
    for (const Case& c : cases) {
        auto r = read_run_job_request(c.body);
        // Has to be an ASSERT, as the next lines read the error, which exists only for a refused
        // body. It ends the whole test at the first body wrongly accepted, while the two EXPECT
        // checks let the later rows run.
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().text(), c.error) << c.name;
        EXPECT_EQ(r.error().kind, c.kind) << c.name;
    }
}

// Checks the stored parts one by one, which the table above sees only joined in text().
TEST(JobReader, ErrorPartsAndDisplay) {
    auto r = read_run_job_request("{\"volumes\":\n  {\"users\": -5}}");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().kind, Kind::Data);
    // The message holds neither path nor position; both are added when the error is turned into
    // text.
    EXPECT_EQ(r.error().message, "invalid value: integer `-5`, expected u64");
    EXPECT_EQ(r.error().path, "volumes.users");
    EXPECT_EQ(r.error().line, 2u);
    // Columns restart after the line feed. On the second line two spaces, the brace, `"users"`,
    // the colon and a space take 12 bytes, so `-5` fills bytes 13 and 14 and the error stands at
    // its last digit.
    EXPECT_EQ(r.error().column, 14u);
    EXPECT_EQ(fmt::format("{}", r.error()),
              "volumes.users: invalid value: integer `-5`, expected u64 at line 2 column 14");
}

// Covers three ways to leave a field unset: no key at all, an explicit null, and an empty string
// or list, which counts as a given value.
TEST(JobReader, DefaultsAndOptionalFields) {
    // Only the job: empty volumes table; the job's own defaults.
    RunJobRequest req = read_ok(with_job(R"({"job":)", "}"));
    EXPECT_TRUE(req.volumes.empty());
    // The version is the one text field of the job that falls back to a non-empty default; an
    // absent createdAt is an error instead.
    EXPECT_EQ(req.job.version, "1.0.0");
    EXPECT_TRUE(req.job.volumes.empty());
    EXPECT_FALSE(req.job.description.has_value());
    EXPECT_FALSE(req.job.project_id.has_value());
    EXPECT_EQ(req.job.status, JobStatus::Draft);

    // Every field given; keys in another order; an entity with defaults and with values.
    req = read_ok(R"({"volumes":{"users":10,"orders":0,"users":20},"job":{
        "version":"2.0","updatedAt":"u","createdAt":"c","volumes":[{"entityId":"e1","entityName":"users","targetRowCount":5}],
        "entities":[
          {"id":"e1","name":"users","tableName":"t_users"},
          {"id":"e2","name":"","tableName":"t","schemaName":"s","fullName":null,"columns":[],"volumeOverride":7,
           "generationOrder":-3,"dependencies":["e1"]},
          {"id":"e3","name":"x","tableName":"t","volumeOverride":null}],
        "sink":{"sinkType":"json"},"status":{"cancelled":null},"projectId":"p","description":null,"name":"N","id":""}})");
    // Three entries with two distinct names. The volumes table accepts a repeated name, unlike the
    // fields of the job, where a second `name` is refused as a duplicate even if both values are
    // equal.
    EXPECT_EQ(req.volumes.size(), 2u);
    EXPECT_EQ(req.volumes.at("users"), 20u);  // the later count wins
    // A count of zero stays in the table as an entry and is not treated as absent.
    EXPECT_EQ(req.volumes.at("orders"), 0u);
    const DataGenJob& job = req.job;
    // An empty id passes: the reader demands that the key is present, not that its text is
    // non-empty.
    EXPECT_EQ(job.id, "");
    EXPECT_EQ(job.name, "N");
    // Here the key is present with null, and the result is the same as for the absent key above.
    EXPECT_FALSE(job.description.has_value());
    EXPECT_EQ(job.project_id, "p");
    // Status was written as `{"cancelled":null}`, the object form, which must hold exactly one
    // known word with null as its value.
    EXPECT_EQ(job.status, JobStatus::Cancelled);
    EXPECT_EQ(job.sink.sink_type, SinkType::Json);
    EXPECT_EQ(job.version, "2.0");
    ASSERT_EQ(job.volumes.size(), 1u);
    EXPECT_EQ(job.volumes[0], (EntityVolume{"e1", "users", 5}));
    ASSERT_EQ(job.entities.size(), 3u);
    // The braces follow the field order of the array form: id, name, tableName, schemaName,
    // fullName, columns, volumeOverride, generationOrder, dependencies. This entity gave just the
    // first three, so the order becomes 0 and the rest stay empty.
    EXPECT_EQ(job.entities[0], (DomainEntity{"e1", "users", "t_users", {}, {}, {}, {}, 0, {}}));
    // A negative generationOrder is valid, since the field takes the whole i32 range; only values
    // outside it, such as 2147483648, are refused.
    EXPECT_EQ(job.entities[1], (DomainEntity{"e2", "", "t", "s", {}, {}, 7, -3, {"e1"}}));
    // Null is allowed for volumeOverride and leaves it empty. For generationOrder null is an
    // error, because its default of 0 applies only when the key is absent.
    EXPECT_FALSE(job.entities[2].volume_override.has_value());
}

// Records may be given as arrays, with values matched to fields by position alone. Reordering the
// fields in the reader would therefore change what such bodies mean, even though the object form
// would still read the same.
TEST(JobReader, ArrayForms) {
    // A job array of eleven values; the volumes table of the request given positionally too.
    RunJobRequest req = read_ok(
        R"([["j","n","d",null,"ready",{"sinkType":"csv"},[["e","users","t",null,null,[],null,2,[]]],[],"c","u"],{"users":3}])");
    EXPECT_EQ(req.job.id, "j");
    EXPECT_EQ(req.job.description, "d");
    EXPECT_EQ(req.job.status, JobStatus::Ready);
    // The job array here holds ten values and ends at updatedAt.
    EXPECT_EQ(req.job.version, "1.0.0");  // the missing last value has a default
    ASSERT_EQ(req.job.entities.size(), 1u);
    // The 2 is the eighth value of the entity array, after a null for volumeOverride that keeps
    // the position filled.
    EXPECT_EQ(req.job.entities[0].generation_order, 2);
    EXPECT_EQ(req.volumes.at("users"), 3u);

    // An entity array that ends after volumeOverride takes the defaults of the rest.
    req = read_ok(
        R"({"job":["j","n",null,null,"draft",{"sinkType":"csv"},[["e","u","t",null,null,[],9]],[],"c","u","3"]})");
    // The array has seven values and 9 is the last. One value fewer would be refused:
    // volumeOverride may be left out of an object, but in an array its place must be filled, if
    // only with null.
    EXPECT_EQ(req.job.entities[0].volume_override, 9u);
    EXPECT_EQ(req.job.entities[0].generation_order, 0);
    EXPECT_EQ(req.job.version, "3");
}

// Values under unknown keys are skipped, not built, so they may hold what a read value may not: a
// lone surrogate, 1e400, or nesting far past the 128 levels at which value reading stops.
TEST(JobReader, ExtraKeysAreSkippedAtEveryLevel) {
    // With 500000 levels, a skip that used call stack for each level would be likely to overflow
    // it.
    const std::string deep = std::string(500000, '[') + std::string(500000, ']');
    RunJobRequest req = read_ok(R"({"x":{"a":[1,{"b":null}],"c":"\ud800"},"job":{"extra":)" + deep + "," +
                                std::string(kJob) + R"(},"volumes":{},"Job":1,"y":1e400})");
    // The deep value stands before the job's own fields, so a correct id also shows that reading
    // resumed right after the skipped value.
    EXPECT_EQ(req.job.id, "j");

    // A key that differs from a field only in case is an extra key.
    auto missing = read_run_job_request(R"({"JOB":{}})");
    ASSERT_FALSE(missing.ok());
    // `JOB` is skipped like any unknown key, so the failure comes at the end of the object: column
    // 9 is the byte before the last of its 10.
    EXPECT_EQ(missing.error().text(), "missing field `job` at line 1 column 9");

    // A key written with escapes matches its field.
    req = read_ok(R"({"j\u006fb":{"id":"\u00e9","name":"n","status":"draft","sink":{"sinkType":"csv"},)"
                  R"("entities":[],"createdAt":"c","updatedAt":"u"}})");
    EXPECT_EQ(req.job.id, "\xc3\xa9");
}

// The readers for single records take a json::Reader that the caller has set up, so they can be
// used without a whole request around them.
TEST(JobReader, PerRecordReadersStartAtTheReaderPosition) {
    json::Reader reader(R"([{"entityId":"e","entityName":"n","targetRowCount":1},{"entityId":"e"}])");
    auto volumes = deserialize_entity_volumes(reader);
    ASSERT_FALSE(volumes.ok());
    // The path starts at the list itself, with no `job.volumes` before it. The second entry lacks
    // two keys and the first in field order is named. Column 69 is the byte before that entry's
    // closing brace, counted from the start of the reader's text.
    EXPECT_EQ(volumes.error().text(), "[1]: missing field `entityName` at line 1 column 69");

    json::Reader status_reader(R"( {"paused":null} )");
    auto status = deserialize_job_status(status_reader);
    ASSERT_TRUE(status.ok());
    // Shows that the space before the value is passed over and that the object form works outside
    // a job.
    EXPECT_EQ(*status, JobStatus::Paused);
}
