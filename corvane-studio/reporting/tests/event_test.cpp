#include "corvane-reporting/event.hpp"

#include <gtest/gtest.h>

#include <set>

#include "test_support.hpp"

namespace corvane::reporting {
namespace {

using testing::read_envelope;
using testing::text_at;

TEST(EventTest, EventIdsAreRandomVersion4UuidsInHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string id = new_event_id();
        ASSERT_EQ(id.size(), 32u) << id;
        for (char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
        EXPECT_EQ(id[12], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(EventTest, TimestampsAreRfc3339Utc) {
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    const struct {
        std::int64_t millis;
        std::string text;
    } cases[] = {
        {0, "1970-01-01T00:00:00.000Z"},
        {1'700'000'000'123, "2023-11-14T22:13:20.123Z"},
        {951'782'400'000, "2000-02-29T00:00:00.000Z"},
        {-1, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rfc3339_utc(system_clock::time_point(milliseconds(c.millis))), c.text);
        if (c.millis % 1000 == 0) {
            EXPECT_EQ(rfc3339_utc(c.millis / 1000), c.text);
        }
    }
}

TEST(EventTest, EnvelopeCarriesHeaderItemHeaderAndPayload) {
    Event event;
    event.event_id = "0123456789abcdef0123456789abcdef";
    event.timestamp = "2024-05-01T12:00:00.000Z";
    event.level = Level::Fatal;
    event.release = "corvane-studio@0.70.0-alpha.2";
    event.exception_type = "std::runtime_error";
    // Multi-byte text and characters JSON escapes: the length counts bytes of the written payload.
    event.exception_value = "fichier «manquant»\n\"quoted\"";
    event.mechanism = {"std::terminate", false};

    for (const std::optional<std::string>& message :
         {std::optional<std::string>(), std::optional<std::string>("context")}) {
        event.message = message;
        const std::string body = build_envelope(event, "http://k@127.0.0.1:9/1", "2024-05-01T12:00:01.000Z");
        const auto envelope = read_envelope(body);

        EXPECT_EQ(text_at(envelope.header, {"event_id"}), event.event_id);
        EXPECT_EQ(text_at(envelope.header, {"dsn"}), "http://k@127.0.0.1:9/1");
        EXPECT_EQ(text_at(envelope.header, {"sent_at"}), "2024-05-01T12:00:01.000Z");

        EXPECT_EQ(text_at(envelope.item_header, {"type"}), "event");
        const auto* length = envelope.item_header.find("length");
        ASSERT_TRUE(length != nullptr && length->is_u64());
        EXPECT_EQ(length->as_u64(), envelope.payload_size);

        const auto& e = envelope.event;
        EXPECT_EQ(text_at(e, {"event_id"}), event.event_id);
        EXPECT_EQ(text_at(e, {"timestamp"}), event.timestamp);
        EXPECT_EQ(text_at(e, {"platform"}), "native");
        EXPECT_EQ(text_at(e, {"level"}), "fatal");
        EXPECT_EQ(text_at(e, {"release"}), event.release);
        EXPECT_EQ(text_at(e, {"environment"}), "production");
        const auto* values = e.find("exception") ? e.find("exception")->find("values") : nullptr;
        ASSERT_TRUE(values != nullptr && values->is_array() && values->as_array().size() == 1);
        const auto& exception = values->as_array()[0];
        EXPECT_EQ(text_at(exception, {"type"}), "std::runtime_error");
        EXPECT_EQ(text_at(exception, {"value"}), event.exception_value);
        EXPECT_EQ(text_at(exception, {"mechanism", "type"}), "std::terminate");
        const auto* handled = exception.find("mechanism")->find("handled");
        ASSERT_TRUE(handled != nullptr && handled->is_bool());
        EXPECT_FALSE(handled->as_bool());
        if (message) {
            EXPECT_EQ(text_at(e, {"message", "formatted"}), *message);
        } else {
            EXPECT_EQ(e.find("message"), nullptr);
        }
    }
}

}  // namespace
}  // namespace corvane::reporting
