// The MongoDB sink end to end: the real C driver against the wire-protocol
// test server on 127.0.0.1.

#include "quenza-sink/mongo_sink.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bson/bson.h>

#include <functional>
#include <limits>
#include <thread>

#include "quenza-model/log.hpp"
#include "quenza-sink/factory.hpp"
#include "wire_test_server.hpp"

using namespace quenza;
using namespace quenza::sink;
using json::Value;
using mongo_test::canonical_json;
using mongo_test::WireTestServer;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

namespace {

constexpr std::string_view kTarget = "quenza_sink::mongodb";
constexpr std::uint64_t kAboveInt64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1;

// The database path of the connection string must not decide where the
// collections go; the configured database does.
SinkConfig config_for(const WireTestServer& server, std::string_view options = "") {
    SinkConfig c;
    c.sink_type = SinkType::Mongodb;
    c.database = "shop";
    c.connection_string = server.uri("/elsewhere" + std::string(options));
    return c;
}

std::unique_ptr<Sink> connected_sink(const WireTestServer& server) {
    auto sink = make_mongo_sink("shop", config_for(server));
    auto r = sink->initialize();
    EXPECT_TRUE(r.ok()) << r.error().message();
    return sink;
}

RecordBatch make_batch(std::vector<std::string> keys, std::vector<std::vector<Value>> rows) {
    RecordBatch batch(std::make_shared<RecordKeys>(std::move(keys)), rows.size());
    for (auto& values : rows) {
        auto row = batch.append_row();
        for (std::size_t i = 0; i < values.size(); ++i) row[i] = std::move(values[i]);
    }
    return batch;
}

RecordBatch numbered_batch(std::uint64_t first, std::size_t count) {
    std::vector<std::vector<Value>> rows;
    for (std::size_t i = 0; i < count; ++i) rows.push_back({Value::u64(first + i)});
    return make_batch({"n"}, std::move(rows));
}

// A stored document without its `_id`, after checking that the driver put an
// ObjectId `_id` first.
std::string without_id(const std::vector<std::uint8_t>& stored) {
    bson_t doc;
    if (!bson_init_static(&doc, stored.data(), stored.size())) return "<invalid BSON>";
    bson_iter_t it;
    if (!bson_iter_init(&it, &doc) || !bson_iter_next(&it) || std::string_view(bson_iter_key(&it)) != "_id" ||
        !BSON_ITER_HOLDS_OID(&it))
        return "<no ObjectId _id first>";
    bson_t rest;
    bson_init(&rest);
    bson_copy_to_excluding_noinit(&doc, &rest, "_id", nullptr);
    std::string out = canonical_json(bson_get_data(&rest), rest.len);
    bson_destroy(&rest);
    return out;
}

std::vector<std::string> stored_documents(const WireTestServer& server) {
    std::vector<std::string> out;
    for (const auto& insert : server.inserts())
        for (const auto& doc : insert.documents) out.push_back(without_id(doc));
    return out;
}

int count_of(const std::vector<std::string>& commands, std::string_view name) {
    return static_cast<int>(std::count(commands.begin(), commands.end(), name));
}

}  // namespace

TEST(MongoSink, WritesEachEntityToItsCollection) {
    WireTestServer server;
    log::Capture capture;
    auto sink = connected_sink(server);

    auto customers = make_batch({"id", "name", "score", "active", "note", "tags", "address"},
                                {{Value::u64(5), Value::string("Ann"), Value::f64(9.5), Value::boolean(true),
                                  Value::null(), Value::array({Value::string("vip"), Value::i64(-2)}),
                                  Value::object({{"city", Value::string("Oslo")}, {"zip", Value::u64(150)}})},
                                 {Value::u64(6), Value::string("Bo"), Value::f64(1.0), Value::boolean(false),
                                  Value::string("n"), Value::array({}), Value::object({})}});
    auto written = sink->write_batch("customers", std::move(customers));
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(written->records_written, 2u);
    EXPECT_EQ(written->records_failed, 0u);
    EXPECT_FALSE(written->bytes_written.has_value());
    EXPECT_FALSE(written->file_path.has_value());

    written = sink->write_batch("orders", make_batch({"order_id", "total"}, {{Value::i64(-1), Value::f64(0.25)}}));
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(written->records_written, 1u);

    const auto inserts = server.inserts();
    ASSERT_EQ(inserts.size(), 2u);
    EXPECT_EQ(inserts[0].database, "shop");
    EXPECT_EQ(inserts[0].collection, "customers");
    EXPECT_EQ(inserts[1].database, "shop");
    EXPECT_EQ(inserts[1].collection, "orders");
    EXPECT_THAT(stored_documents(server),
                ::testing::ElementsAre(
                    R"({ "id" : { "$numberLong" : "5" }, "name" : "Ann", "score" : { "$numberDouble" : "9.5" }, )"
                    R"("active" : true, "note" : null, "tags" : [ "vip", { "$numberLong" : "-2" } ], )"
                    R"("address" : { "city" : "Oslo", "zip" : { "$numberLong" : "150" } } })",
                    R"({ "id" : { "$numberLong" : "6" }, "name" : "Bo", "score" : { "$numberDouble" : "1.0" }, )"
                    R"("active" : false, "note" : "n", "tags" : [  ], "address" : {  } })",
                    R"({ "order_id" : { "$numberLong" : "-1" }, "total" : { "$numberDouble" : "0.25" } })"));

    const auto lines = capture.messages(kTarget);
    ASSERT_EQ(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Connecting to MongoDB: " + server.uri("/elsewhere"));
    EXPECT_EQ(lines[1], "Connected to MongoDB database: shop");
    EXPECT_EQ(lines[2], "Writing batch of 2 records to shop.customers");
    EXPECT_EQ(lines[3],
              R"(First record sample: {"id":5,"name":"Ann","score":9.5,"active":true,"note":null,"tags":["vip",-2],)"
              R"("address":{"city":"Oslo","zip":150}})");
    EXPECT_THAT(lines[4], MatchesRegex(R"(Wrote 2 documents to shop\.customers in [0-9]+ms)"));
    EXPECT_EQ(lines[5], "Writing batch of 1 records to shop.orders");
    EXPECT_THAT(lines[7], MatchesRegex(R"(Wrote 1 documents to shop\.orders in [0-9]+ms)"));
    EXPECT_TRUE(capture.contains(log::Level::Debug, kTarget, lines[0]));
    EXPECT_TRUE(capture.contains(log::Level::Info, kTarget, lines[1]));
    EXPECT_TRUE(capture.contains(log::Level::Info, kTarget, lines[2]));
    EXPECT_TRUE(capture.contains(log::Level::Debug, kTarget, lines[4]));
    EXPECT_EQ(count_of(server.commands(), "ping"), 1);
}

TEST(MongoSink, OneInsertPerBatchInRecordOrder) {
    WireTestServer server;
    auto sink = connected_sink(server);
    auto written = sink->write_batch("events", numbered_batch(0, 1000));
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(written->records_written, 1000u);

    const auto inserts = server.inserts();
    ASSERT_EQ(inserts.size(), 1u);
    ASSERT_EQ(inserts[0].documents.size(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i)
        ASSERT_EQ(without_id(inserts[0].documents[i]), R"({ "n" : { "$numberLong" : ")" + std::to_string(i) + "\" } }");
}

TEST(MongoSink, RecordsThatCannotConvertAreSkippedAndCounted) {
    struct Case {
        const char* name;
        std::vector<std::vector<Value>> rows;
        std::uint64_t written;
        std::vector<std::string> stored;
        std::vector<std::string> errors;
    };
    const std::string unsigned_text =
        "BSON does not support unsigned integers.\n"
        "                 An attempt to serialize the value: 9223372036854775808 in a signed type failed due to the "
        "value's size.";
    std::vector<Case> cases;
    cases.push_back(
        {"one bad record among good ones",
         [&] {
             std::vector<std::vector<Value>> rows;
             rows.push_back({Value::u64(1), Value::u64(0)});
             rows.push_back({Value::u64(2), Value::array({Value::u64(kAboveInt64)})});
             rows.push_back({Value::u64(3), Value::u64(0)});
             return rows;
         }(),
         2,
         {R"({ "id" : { "$numberLong" : "1" }, "v" : { "$numberLong" : "0" } })",
          R"({ "id" : { "$numberLong" : "3" }, "v" : { "$numberLong" : "0" } })"},
         {"Failed to convert to BSON: " + unsigned_text + R"( - value: {"id":2,"v":[9223372036854775808]})"}});
    cases.push_back(
        {"every record bad: no insert",
         [&] {
             std::vector<std::vector<Value>> rows;
             rows.push_back({Value::u64(1), Value::u64(kAboveInt64)});
             rows.push_back({Value::u64(2), Value::object({{std::string("k\0", 2), Value::null()}})});
             return rows;
         }(),
         0,
         {},
         {"Failed to convert to BSON: " + unsigned_text + R"( - value: {"id":1,"v":9223372036854775808})",
          R"(Failed to convert to BSON: Key "k\u0000" contains a NUL byte, which BSON cannot hold - value: )"
          R"({"id":2,"v":{"k\u0000":null}})"}});

    for (Case& c : cases) {
        WireTestServer server;
        auto sink = connected_sink(server);
        log::Capture capture;
        const std::size_t total = c.rows.size();
        auto written = sink->write_batch("items", make_batch({"id", "v"}, std::move(c.rows)));
        ASSERT_TRUE(written.ok()) << c.name << ": " << written.error().message();
        EXPECT_EQ(written->records_written, c.written) << c.name;
        EXPECT_EQ(written->records_failed, total - c.written) << c.name;
        EXPECT_EQ(stored_documents(server), c.stored) << c.name;
        EXPECT_EQ(count_of(server.commands(), "insert"), c.written > 0 ? 1 : 0) << c.name;

        std::vector<std::string> errors;
        for (const auto& line : capture.lines())
            if (line.level == log::Level::Error && line.target == kTarget) errors.push_back(line.message);
        EXPECT_EQ(errors, c.errors) << c.name;
        const auto lines = capture.messages(kTarget);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("Wrote "); }),
                  c.written > 0 ? 1 : 0)
            << c.name;
    }
}

TEST(MongoSink, EmptyBatchWhileConnectedInsertsNothing) {
    WireTestServer server;
    auto sink = connected_sink(server);
    log::Capture capture;
    auto written = sink->write_batch("items", make_batch({"id"}, {}));
    ASSERT_TRUE(written.ok()) << written.error().message();
    EXPECT_EQ(written->records_written, 0u);
    EXPECT_EQ(written->records_failed, 0u);
    EXPECT_EQ(capture.messages(kTarget), std::vector<std::string>{"Writing batch of 0 records to shop.items"});
    EXPECT_EQ(count_of(server.commands(), "insert"), 0);
}

TEST(MongoSink, WritingWhileNotConnectedFails) {
    WireTestServer server;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Sink>()> make;
    };
    const Case states[] = {
        {"never initialized", [&] { return make_mongo_sink("shop", config_for(server)); }},
        {"after finalize",
         [&] {
             auto sink = connected_sink(server);
             EXPECT_TRUE(sink->finalize().ok());
             return sink;
         }},
    };
    for (const Case& state : states) {
        for (std::size_t rows : {0u, 3u}) {
            auto sink = state.make();
            auto written = sink->write_batch("items", numbered_batch(0, rows));
            ASSERT_FALSE(written.ok()) << state.name;
            EXPECT_EQ(written.error().kind, SinkError::Kind::ConnectionFailed);
            EXPECT_EQ(written.error().message(), "Connection failed: Not connected") << state.name << ", " << rows;
        }
    }
    EXPECT_EQ(count_of(server.commands(), "insert"), 0);
}

TEST(MongoSink, LifecycleConnectsAgainAfterFinalize) {
    WireTestServer server;
    log::Capture capture;
    auto sink = make_mongo_sink("shop", config_for(server));
    // Finalize needs no connection and never fails.
    EXPECT_TRUE(sink->finalize().ok());
    EXPECT_TRUE(sink->finalize().ok());
    EXPECT_EQ(capture.messages(kTarget),
              (std::vector<std::string>{"MongoDB connection closed", "MongoDB connection closed"}));

    ASSERT_TRUE(sink->initialize().ok());
    ASSERT_TRUE(sink->initialize().ok());  // replaces the client
    EXPECT_TRUE(sink->write_batch("a", numbered_batch(0, 1)).ok());
    EXPECT_TRUE(sink->finalize().ok());
    EXPECT_FALSE(sink->write_batch("a", numbered_batch(1, 1)).ok());
    ASSERT_TRUE(sink->initialize().ok());
    EXPECT_TRUE(sink->write_batch("a", numbered_batch(2, 1)).ok());

    EXPECT_EQ(count_of(server.commands(), "ping"), 3);
    EXPECT_EQ(stored_documents(server), (std::vector<std::string>{R"({ "n" : { "$numberLong" : "0" } })",
                                                                  R"({ "n" : { "$numberLong" : "2" } })"}));
}

TEST(MongoSink, RefusedInsertIsAFailedBatch) {
    WireTestServer server;
    auto sink = connected_sink(server);
    server.fail_inserts();
    log::Capture capture;
    auto written = sink->write_batch("items", numbered_batch(0, 3));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, SinkError::Kind::WriteFailed);
    EXPECT_EQ(written.error().message(), "Write failed: E11000 duplicate key error (server error code 11000)");
    for (const auto& line : capture.messages(kTarget)) EXPECT_THAT(line, Not(HasSubstr("Wrote")));
}

// The engine's four workers write through the shared handle at the same
// time; each must get its own connection from the pool.
TEST(MongoSink, FourWritersInsertAtOnce) {
    WireTestServer server;
    server.hold_inserts_until(4);
    auto shared = create_sink(config_for(server));
    ASSERT_TRUE(shared.ok());
    ASSERT_TRUE(shared->with_exclusive([](Sink& s) { return s.initialize(); }).ok());

    std::vector<Result<WriteResult, SinkError>> results(4, make_err(SinkError::write_failed("not run")));
    std::vector<std::thread> writers;
    for (int w = 0; w < 4; ++w)
        writers.emplace_back([&, w] {
            results[w] = shared->with_shared(
                [&](Sink& s) { return s.write_batch("entity" + std::to_string(w), numbered_batch(w * 100, 50)); });
        });
    for (auto& t : writers) t.join();

    EXPECT_EQ(server.peak_concurrent_inserts(), 4);
    for (auto& r : results) {
        ASSERT_TRUE(r.ok()) << r.error().message();
        EXPECT_EQ(r->records_written, 50u);
    }
    auto inserts = server.inserts();
    ASSERT_EQ(inserts.size(), 4u);
    std::vector<std::string> collections;
    for (const auto& i : inserts) {
        collections.push_back(i.collection);
        EXPECT_EQ(i.documents.size(), 50u);
    }
    std::sort(collections.begin(), collections.end());
    EXPECT_EQ(collections, (std::vector<std::string>{"entity0", "entity1", "entity2", "entity3"}));
    ASSERT_TRUE(shared->with_exclusive([](Sink& s) { return s.finalize(); }).ok());
}

TEST(MongoSink, TestConnectionLeavesTheSinkAlone) {
    WireTestServer server;
    log::Capture capture;
    auto sink = make_mongo_sink("shop", config_for(server, "?serverSelectionTimeoutMS=300"));
    ASSERT_TRUE(sink->test_connection().ok());
    EXPECT_TRUE(capture.messages(kTarget).empty());
    EXPECT_EQ(count_of(server.commands(), "ping"), 1);
    // Still not connected.
    auto written = sink->write_batch("items", numbered_batch(0, 1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Connection failed: Not connected");

    // A failing test does not disconnect a connected sink: its writes still
    // go to the pool (and fail there) instead of "Not connected".
    ASSERT_TRUE(sink->initialize().ok());
    server.go_down();
    auto tested = sink->test_connection();
    ASSERT_FALSE(tested.ok());
    EXPECT_EQ(tested.error().kind, SinkError::Kind::ConnectionFailed);
    written = sink->write_batch("items", numbered_batch(0, 1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().kind, SinkError::Kind::WriteFailed) << written.error().message();
}

TEST(MongoSink, UnusableDestinationsFailClearly) {
    WireTestServer down;
    down.go_down();
    struct Case {
        const char* name;
        std::string database;
        std::string connection_string;
        std::string message;  // expected message, or a part of it
    };
    const Case cases[] = {
        {"unreachable server", "shop", down.uri("/?serverSelectionTimeoutMS=300&connectTimeoutMS=300"),
         "Connection failed: No suitable servers found"},
        {"not a connection string", "shop", "not-a-uri",
         "Connection failed: Invalid URI Schema, expecting 'mongodb://' or 'mongodb+srv://'"},
        {"empty connection string", "shop", "",
         "Connection failed: Invalid URI Schema, expecting 'mongodb://' or 'mongodb+srv://'"},
        {"port out of range", "shop", "mongodb://127.0.0.1:99999/", "Connection failed: Invalid host string in URI"},
        {"NUL in the connection string", "shop", std::string("mongodb://127.0.0.1\0:1/", 23),
         "Connection failed: Invalid connection string: it contains a NUL byte"},
        {"NUL in the database name", std::string("sh\0op", 5), down.uri("/"),
         "Connection failed: Invalid database name: it contains a NUL byte"},
    };
    for (const Case& c : cases) {
        SinkConfig config;
        config.sink_type = SinkType::Mongodb;
        config.database = c.database;
        config.connection_string = c.connection_string;
        auto sink = make_mongo_sink(c.database, config);
        auto initialized = sink->initialize();
        ASSERT_FALSE(initialized.ok()) << c.name;
        EXPECT_EQ(initialized.error().kind, SinkError::Kind::ConnectionFailed) << c.name;
        EXPECT_THAT(initialized.error().message(), HasSubstr(c.message)) << c.name;
        auto tested = sink->test_connection();
        ASSERT_FALSE(tested.ok()) << c.name;
        EXPECT_EQ(tested.error(), initialized.error()) << c.name;
        // A failed initialize leaves the sink not connected.
        auto written = sink->write_batch("items", numbered_batch(0, 1));
        ASSERT_FALSE(written.ok());
        EXPECT_EQ(written.error().message(), "Connection failed: Not connected") << c.name;
    }
}

TEST(MongoSink, CollectionNameWithNulIsRefused) {
    WireTestServer server;
    auto sink = connected_sink(server);
    auto written = sink->write_batch(std::string_view("ite\0ms", 6), numbered_batch(0, 1));
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().message(), "Write failed: Invalid collection name: it contains a NUL byte");
    EXPECT_EQ(count_of(server.commands(), "insert"), 0);
}

// A refused login is a failed connection, and the password shows nowhere:
// not in a log line (any target, the driver's included), not in the error.
TEST(MongoSink, RefusedLoginNeverShowsThePassword) {
    WireTestServer server;
    const std::string password = "s3cr@t:/%";
    SinkConfig config;
    config.sink_type = SinkType::Mongodb;
    config.database = "shop";
    config.host = "127.0.0.1";
    config.port = server.port();
    config.username = "app user";
    config.password = password;
    config.auth_database = "admin";

    log::Capture capture;
    auto sink = make_mongo_sink("shop", config);
    auto initialized = sink->initialize();
    ASSERT_FALSE(initialized.ok());
    EXPECT_EQ(initialized.error().kind, SinkError::Kind::ConnectionFailed);
    EXPECT_THAT(initialized.error().message(), HasSubstr("Authentication failed"));
    auto tested = sink->test_connection();
    ASSERT_FALSE(tested.ok());
    EXPECT_EQ(tested.error().kind, SinkError::Kind::ConnectionFailed);

    EXPECT_EQ(server.authentication_users(), (std::vector<std::string>{"app user", "app user"}));
    EXPECT_EQ(capture.messages(kTarget),
              std::vector<std::string>{"Connecting to MongoDB: mongodb://app%20user:*****@127.0.0.1:" +
                                       std::to_string(server.port()) + "/shop?authSource=admin"});
    for (const std::string& secret : {password, std::string("s3cr%40t%3A%2F%25")}) {
        for (const auto& line : capture.lines()) EXPECT_THAT(line.message, Not(HasSubstr(secret))) << line.target;
        EXPECT_THAT(initialized.error().message(), Not(HasSubstr(secret)));
        EXPECT_THAT(tested.error().message(), Not(HasSubstr(secret)));
    }
}
