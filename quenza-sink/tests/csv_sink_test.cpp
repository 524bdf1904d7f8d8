/*
 * Drives the CSV sink through make_sink and a SharedSink, then compares the files it leaves in a
 * temporary directory byte for byte. A table covers header, quoting and delimiter rules; later
 * tests cover write results and log lines, appending across sinks, recovery after a failed write,
 * and refused names and delimiters. Batches are moved into write_batch under shared access, while
 * initialize and finalize run under exclusive access. Several tests write without calling
 * initialize or finalize, so they rely on write_batch alone to check the configuration, open the
 * file and get its bytes there.
 */
#include <gtest/gtest.h>

#include <regex>

#include "file_sinks_support.hpp"
#include "quenza-model/log.hpp"

using namespace quenza;
using namespace quenza::sink;
using namespace quenza::sink::testing;

namespace {

Value arr(std::vector<Value> items) { return Value::array(std::move(items)); }
Value obj(std::vector<json::Member> members) { return Value::object(std::move(members)); }
Value str(std::string_view s) { return Value::string(s); }

// One write_batch call. The records are moved out when the case runs, so a case can be used once.
struct Batch {
    std::string entity;
    RecordBatch records;
};

// Batches go to one sink in order. Just t.csv is compared, so a batch for another entity shows
// that its rows stay out of that file.
struct FileCase {
    const char* name;
    std::optional<char32_t> delimiter;
    bool header = true;
    std::vector<Batch> batches;
    std::string expected;  // contents of t.csv
};

}  // namespace

TEST(CsvSinkFormat, ExactBytes) {
    std::vector<FileCase> cases;
    // Byte order puts 'N' (0x4E) before 'e' (0x65), and the cells move with their columns: id
    // comes first in the batch but last in the line.
    cases.push_back({"header_is_sorted_by_bytes",
                     std::nullopt,
                     true,
                     {{"t", make_batch({"id", "Name", "email"}, {{Value::u64(1), str("Ann"), str("a@x")}})}},
                     "Name,email,id\nAnn,a@x,1\n"});
    // A quote, the delimiter, LF or CR each force quoting, and inner quotes are doubled. Leading
    // spaces do not, and the empty last cell leaves just its comma.
    cases.push_back({"rfc4180_quoting",
                     std::nullopt,
                     true,
                     {{"t", make_batch({"a", "b", "c", "d", "e", "f"}, {{str("say \"hi\""), str("x,y"), str("l1\nl2"),
                                                                         str("c\rr"), str("  padded"), str("")}})}},
                     "a,b,c,d,e,f\n\"say \"\"hi\"\"\",\"x,y\",\"l1\nl2\",\"c\rr\",  padded,\n"});
    // Null is an empty cell, but NaN is the text null. Arrays and objects become JSON text, quoted
    // here because they hold commas or quotes.
    cases.push_back({"value_kinds",
                     std::nullopt,
                     false,
                     {{"t", make_batch({"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"},
                                       {{Value::null(), Value::boolean(true), Value::boolean(false),
                                         Value::u64(18446744073709551615ull), Value::i64(-42), Value::f64(1.0),
                                         Value::f64(1e20), Value::f64(0.1), Value::f64(std::nan("")),
                                         arr({Value::u64(1), Value::u64(2)}), obj({{"a", str("x")}})}})}},
                     ",true,false,18446744073709551615,-42,1.0,1e20,0.1,null,\"[1,2]\",\"{\"\"a\"\":\"\"x\"\"}\"\n"});
    // The batch lists b before a, so its first row (null, x) comes out as "x," once the columns
    // are sorted.
    cases.push_back({"missing_and_null_cells_are_empty",
                     std::nullopt,
                     true,
                     {{"t", make_batch({"b", "a"}, {{Value::null(), str("x")}, {str("y"), Value::null()}})}},
                     "a,b\nx,\n,y\n"});
    // Quoting depends on the delimiter in use: with ';' the comma in a,b and in [1,2] is ordinary
    // text, and c;d is what needs quotes.
    cases.push_back(
        {"semicolon_delimiter",
         U';',
         true,
         {{"t", make_batch({"x", "y"}, {{str("a,b"), str("c;d")}, {arr({Value::u64(1), Value::u64(2)}), str("")}})}},
         "x;y\na,b;\"c;d\"\n[1,2];\n"});
    // Numbers get the same check as text: 1.5 contains the '.' delimiter and is quoted, 7 is not.
    cases.push_back({"number_quoted_when_it_holds_the_delimiter",
                     U'.',
                     false,
                     {{"t", make_batch({"x", "y"}, {{Value::f64(1.5), Value::u64(7)}})}},
                     "\"1.5\".7\n"});
    // U+00A7 is C2 A7 and U+00B1 is C2 B1 in UTF-8. The second cell stays unquoted, so a match
    // must cover the whole delimiter, not its first byte.
    cases.push_back({"multibyte_delimiter_is_written_as_utf8",
                     U'\u00a7',
                     true,
                     {{"t", make_batch({"a", "b"}, {{str("x\u00a7y"), str("\u00b1")}})}},
                     "a\u00a7b\n\"x\u00a7y\"\u00a7\u00b1\n"});
    cases.push_back({"no_header_when_disabled",
                     std::nullopt,
                     false,
                     {{"t", make_batch({"id"}, {{Value::u64(1)}})}, {"t", make_batch({"id"}, {{Value::u64(2)}})}},
                     "1\n2\n"});
    // A lone empty cell would give a blank line, so it is written as two quotes. This holds for
    // the empty column name, the empty string and the null alike.
    cases.push_back({"empty_single_cell_is_two_quotes",
                     std::nullopt,
                     true,
                     {{"t", make_batch({""}, {{str("")}, {Value::null()}, {str("v")}})}},
                     "\"\"\n\"\"\n\"\"\nv\n"});
    // With no columns, the header and both rows still take one line each.
    cases.push_back({"zero_columns", std::nullopt, true, {{"t", make_batch({}, {{}, {}})}}, "\"\"\n\"\"\n\"\"\n"});
    // The first batch fixes the header. The second sorts its own columns to id,zip and writes 2,z
    // beneath id,name without a new header.
    cases.push_back({"one_header_for_all_batches_each_batch_own_columns",
                     std::nullopt,
                     true,
                     {{"t", make_batch({"id", "name"}, {{Value::u64(1), str("a")}})},
                      {"t", make_batch({"zip", "id"}, {{str("z"), Value::u64(2)}})},
                      {"other", make_batch({"q"}, {{Value::u64(0)}})}},
                     "id,name\n1,a\n2,z\n"});
    // The empty batch must not use up the header: the next batch still writes it.
    cases.push_back({"empty_batch_writes_nothing",
                     std::nullopt,
                     true,
                     {{"t", make_batch({"id"}, {})}, {"t", make_batch({"id"}, {{Value::u64(3)}})}},
                     "id\n3\n"});

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        SinkConfig config = file_config(SinkType::Csv, tmp.path);
        config.csv_delimiter = c.delimiter;
        config.csv_header = c.header;
        SharedSink sink = make_sink(config);
        ASSERT_TRUE(sink.with_exclusive([](Sink& s) { return s.initialize(); }).ok());
        for (auto& b : c.batches) {
            auto r = sink.with_shared([&](Sink& s) { return s.write_batch(b.entity, std::move(b.records)); });
            ASSERT_TRUE(r.ok()) << r.error().message();
        }
        // Read before any finalize, so each write_batch must already have got its bytes to the
        // file.
        EXPECT_EQ(read_file(tmp.path / "t.csv"), c.expected);
    }
}

TEST(CsvSinkResult, ReportsTheWholeFileAndLogs) {
    TempDir tmp;
    log::Capture capture;
    SharedSink sink = make_sink(file_config(SinkType::Csv, tmp.path));
    auto write = [&](std::string_view entity, RecordBatch batch) {
        return sink.with_shared([&](Sink& s) { return s.write_batch(entity, std::move(batch)); });
    };

    // An empty batch succeeds without creating a file, which is why size and path are absent
    // rather than zero or blank.
    auto empty = write("a", make_batch({"id"}, {}));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty->records_written, 0u);
    EXPECT_FALSE(empty->bytes_written.has_value());
    EXPECT_FALSE(empty->file_path.has_value());
    EXPECT_FALSE(std::filesystem::exists(tmp.path / "a.csv"));

    ASSERT_TRUE(write("a", make_batch({"id"}, {{Value::u64(1)}, {Value::u64(2)}})).ok());
    auto second = write("a", make_batch({"id"}, {{Value::u64(3)}}));
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(second->records_written, 1u);
    EXPECT_EQ(second->records_failed, 0u);
    // Records count this batch alone, but bytes cover the whole file: here 9, for "id" and three
    // one-digit rows with their line feeds.
    EXPECT_EQ(second->bytes_written, std::optional<std::uint64_t>(std::filesystem::file_size(tmp.path / "a.csv")));
    EXPECT_EQ(second->file_path, (tmp.path / "a.csv").string());
    EXPECT_EQ(read_file(tmp.path / "a.csv"), "id\n1\n2\n3\n");

    // The long header makes b.csv 17 + 2 = 19 bytes, which differs from the 9 of a.csv and from
    // their sum, 28, so the final log line shows which size was used.
    ASSERT_TRUE(write("b", make_batch({"long_column_name"}, {{Value::u64(1)}})).ok());
    ASSERT_TRUE(sink.with_exclusive([](Sink& s) { return s.finalize(); }).ok());

    auto lines = capture.messages("quenza_sink::csv");
    // Three non-empty writes and the finalize; the empty batch logs nothing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("Wrote 2 records to .*/a\\.csv in [0-9]+ms")));
    // The total is the size of the file that the last batch wrote to: b.csv, 19 bytes.
    EXPECT_EQ(lines[3], "CSV sink finalized. Total bytes written: 19");
}

TEST(CsvSinkResult, HeaderFollowsTheFileNotTheSink) {
    // A second run appending to the same file adds no second header; a new file gets one.
    TempDir tmp;
    // Each pass builds a new sink, so nothing remembered in memory can tell the second one that
    // the header is already there.
    for (int run = 0; run < 2; ++run) {
        SharedSink sink = make_sink(file_config(SinkType::Csv, tmp.path));
        auto r = sink.with_shared([&](Sink& s) { return s.write_batch("t", make_batch({"id"}, {{Value::u64(run)}})); });
        ASSERT_TRUE(r.ok());
    }
    EXPECT_EQ(read_file(tmp.path / "t.csv"), "id\n0\n1\n");
}

TEST(CsvSinkFailure, FailedWriteLeavesNoPartialLine) {
    TempDir tmp;
    SharedSink sink = make_sink(file_config(SinkType::Csv, tmp.path));
    auto write = [&](RecordBatch batch) {
        return sink.with_shared([&](Sink& s) { return s.write_batch("t", std::move(batch)); });
    };
    ASSERT_TRUE(write(make_batch({"id"}, {{Value::u64(1)}})).ok());
    const std::string before = read_file(tmp.path / "t.csv");

    // Files may not grow past 64 bytes: the next batch gets part way, then fails.
    RecordBatch big = make_batch({"id"}, {});
    // Each row is 8 bytes (seven digits and a line feed). After the 5 bytes already there, seven
    // rows reach 61, so the 64-byte limit falls inside the eighth.
    for (int i = 0; i < 100; ++i) big.append_row()[0] = Value::u64(1000000 + i);
    // The limit is a local of this lambda, so it is destroyed before the checks and the later
    // write.
    auto failed = [&] {
        FileSizeLimit limit(64);
        EXPECT_TRUE(limit.set());
        return write(std::move(big));
    }();

    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, SinkError::Kind::WriteFailed);
    EXPECT_EQ(failed.error().message(), "Write failed: File too large (os error 27)");
    // Rows that fitted whole under the limit must go too: the batch is undone entirely, not cut
    // back to the last full line.
    EXPECT_EQ(read_file(tmp.path / "t.csv"), before);

    // The same sink stays usable after the failure, and appends where the good data ended without
    // repeating the header.
    ASSERT_TRUE(write(make_batch({"id"}, {{Value::u64(2)}})).ok());
    EXPECT_EQ(read_file(tmp.path / "t.csv"), "id\n1\n2\n");
}

TEST(CsvSinkFailure, RefusalsAndOpenErrors) {
    TempDir tmp;
    // Unset options keep the sink's defaults. The NUL case gives its length explicitly, since a
    // plain literal would end at the NUL and test the name "a".
    struct Case {
        const char* name;
        std::optional<char32_t> delimiter;
        std::optional<std::string> pattern;
        std::string entity;
        fs::path dir;
        std::string message;
    } cases[] = {
        {"missing_directory", std::nullopt, std::nullopt, "t", tmp.path / "absent",
         "File error: Failed to open file: No such file or directory (os error 2)"},
        {"quote_delimiter", U'"', std::nullopt, "t", tmp.path,
         "Invalid configuration: CSV delimiter cannot be a double quote, a carriage return or a line feed"},
        {"newline_delimiter", U'\n', std::nullopt, "t", tmp.path,
         "Invalid configuration: CSV delimiter cannot be a double quote, a carriage return or a line feed"},
        {"entity_climbs_out", std::nullopt, std::nullopt, "../evil", tmp.path,
         "File error: Invalid entity name '../evil': a file name cannot contain a path separator"},
        {"pattern_climbs_out", std::nullopt, "../{entity}.csv", "t", tmp.path,
         "File error: Invalid file name '../t.csv': it must not contain a '..' component"},
        {"absolute_pattern", std::nullopt, "/tmp/{entity}.csv", "t", tmp.path,
         "File error: Invalid file name '/tmp/t.csv': it must be relative to the output directory"},
        {"empty_name", std::nullopt, "{entity}", "", tmp.path, "File error: Invalid file name: it is empty"},
        {"nul_in_name", std::nullopt, "{entity}.csv", std::string("a\0b", 3), tmp.path,
         "File error: Invalid file name: it contains a NUL byte"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SinkConfig config = file_config(SinkType::Csv, c.dir);
        config.csv_delimiter = c.delimiter;
        config.file_name_pattern = c.pattern;
        SharedSink sink = make_sink(config);
        auto r =
            sink.with_shared([&](Sink& s) { return s.write_batch(c.entity, make_batch({"id"}, {{Value::u64(1)}})); });
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
    }
    // The refusals must come before any file is created, whether in the output directory or in its
    // parent, where the two climbing names would land.
    EXPECT_TRUE(list_dir(tmp.path).empty());
    EXPECT_FALSE(fs::exists(tmp.path.parent_path() / "evil.csv"));
    EXPECT_FALSE(fs::exists(tmp.path.parent_path() / "t.csv"));

    // Here initialize itself reports the bad delimiter, before any batch is written.
    SinkConfig bad = file_config(SinkType::Csv, tmp.path / "sub");
    bad.csv_delimiter = U'\r';
    auto init = make_sink(bad).with_exclusive([](Sink& s) { return s.initialize(); });
    ASSERT_FALSE(init.ok());
    EXPECT_EQ(init.error().kind, SinkError::Kind::InvalidConfiguration);
}
