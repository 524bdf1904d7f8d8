/*
 * Builds error events and serializes them into the envelope text that is sent to the collector.
 * make_event fills in a fresh id, the current time and the exception; callers may then change
 * fields such as the timestamp, mechanism or message. build_envelope turns the finished event into
 * JSON through event_payload and puts two header lines before it. Nothing here is shared between
 * calls.
 */
#include "corvane-reporting/event.hpp"

#include <array>
#include <ctime>
#include <random>

#include <fmt/format.h>

#include "quenza-model/json/writer.hpp"

namespace corvane::reporting {
namespace {

using quenza::json::Member;
using quenza::json::Object;
using quenza::json::Value;

std::array<unsigned char, 16> random_bytes() {
    std::array<unsigned char, 16> bytes{};
    try {
        std::random_device device;
        for (std::size_t i = 0; i < bytes.size(); i += 4) {
            // Each word supplies four bytes, lowest first. If the device throws halfway, the
            // fallback overwrites all sixteen bytes, so no partly filled result is returned.
            const auto word = device();
            for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
        }
    } catch (...) {
        // No entropy source: a generator seeded from the clock and this call's
        // stack address still keeps ids of one session apart.
        std::mt19937_64 gen(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()) ^
                            reinterpret_cast<std::uintptr_t>(&bytes));
        for (std::size_t i = 0; i < bytes.size(); i += 8) {
            const auto word = gen();
            for (std::size_t k = 0; k < 8; ++k) bytes[i + k] = static_cast<unsigned char>(word >> (8 * k));
        }
    }
    return bytes;
}

std::string format_utc(std::int64_t seconds, int millis) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    // gmtime_r fails when the year does not fit its field; the epoch then stands in, so the
    // timestamp stays well-formed.
    if (::gmtime_r(&t, &tm) == nullptr) return "1970-01-01T00:00:00.000Z";
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                       tm.tm_hour, tm.tm_min, tm.tm_sec, millis);
}

}  // namespace

std::string_view level_name(Level level) noexcept {
    switch (level) {
        case Level::Fatal: return "fatal";
        case Level::Error: return "error";
    }
    // Reached only for a value outside the enumerators.
    return "error";
}

// Gives 32 lower-case hex digits without dashes. The two masks overwrite only the fixed bits and
// leave the others random: 0xAB in byte 6 becomes 0x4B, and 0xFF in byte 8 becomes 0xBF.
std::string new_event_id() {
    auto bytes = random_bytes();
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : bytes) {
        out.push_back(kHex[b >> 4]);
        out.push_back(kHex[b & 0x0F]);
    }
    return out;
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
    const auto ms = std::chrono::floor<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // Rounds down for times before 1970 too, because plain division would round towards zero and
    // leave negative milliseconds. For -1500 ms this gives -(2499 / 1000) = -2 seconds, and the
    // remainder is -1500 + 2000 = 500 ms.
    const std::int64_t seconds = ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
    return format_utc(seconds, static_cast<int>(ms - seconds * 1000));
}

std::string rfc3339_utc(std::int64_t unix_seconds) { return format_utc(unix_seconds, 0); }

// Environment, mechanism and message keep the defaults of Event until the caller sets them.
Event make_event(Level level, std::string_view release, std::string_view exception_type,
                 std::string_view exception_value) {
    Event event;
    event.event_id = new_event_id();
    event.timestamp = rfc3339_utc(std::chrono::system_clock::now());
    event.level = level;
    event.release = std::string(release);
    event.exception_type = std::string(exception_type);
    event.exception_value = std::string(exception_value);
    return event;
}

// Builds from the inside out, since each object is moved into its parent and must be complete by
// then. The exception sits in a "values" array with a single entry.
Value event_payload(const Event& event) {
    Object mechanism;
    mechanism.push_back(Member{"type", Value::string(event.mechanism.type)});
    mechanism.push_back(Member{"handled", Value::boolean(event.mechanism.handled)});

    Object exception;
    exception.push_back(Member{"type", Value::string(event.exception_type)});
    exception.push_back(Member{"value", Value::string(event.exception_value)});
    exception.push_back(Member{"mechanism", Value::object(std::move(mechanism))});
    quenza::json::Array values;
    values.push_back(Value::object(std::move(exception)));
    Object exceptions;
    exceptions.push_back(Member{"values", Value::array(std::move(values))});

    Object out;
    out.push_back(Member{"event_id", Value::string(event.event_id)});
    out.push_back(Member{"timestamp", Value::string(event.timestamp)});
    out.push_back(Member{"platform", Value::string("native")});
    out.push_back(Member{"level", Value::string(level_name(event.level))});
    out.push_back(Member{"release", Value::string(event.release)});
    out.push_back(Member{"environment", Value::string(event.environment)});
    out.push_back(Member{"exception", Value::object(std::move(exceptions))});
    // Without a message the member is left out altogether, not written as null.
    if (event.message) {
        Object message;
        message.push_back(Member{"formatted", Value::string(*event.message)});
        out.push_back(Member{"message", Value::object(std::move(message))});
    }
    return Value::object(std::move(out));
}

std::string build_envelope(const Event& event, std::string_view dsn, std::string_view sent_at) {
    // The payload is serialized first because the second header line states its length.
    const std::string payload = quenza::json::to_compact(event_payload(event));

    std::string out;
    out.reserve(payload.size() + 256);
    out += "{\"event_id\":";
    quenza::json::append_string(out, event.event_id);
    out += ",\"dsn\":";
    quenza::json::append_string(out, dsn);
    out += ",\"sent_at\":";
    quenza::json::append_string(out, sent_at);
    out += "}\n{\"type\":\"event\",\"length\":";
    // The length counts the payload's bytes, not characters, and excludes the newline added after
    // it.
    quenza::json::append_u64(out, payload.size());
    out += "}\n";
    out += payload;
    out += '\n';
    return out;
}

}  // namespace corvane::reporting
