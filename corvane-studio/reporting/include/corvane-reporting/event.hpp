#pragma once
// Error events and the envelope that carries one to the collector.
// Any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quenza-model/json/value.hpp"

namespace corvane::reporting {

enum class Level : std::uint8_t { Fatal, Error };

//! "fatal", "error".
std::string_view level_name(Level level) noexcept;

//! How the failure reached the reporter: "std::terminate" for an uncaught
//! exception, "signalhandler" for a fatal signal, "generic" for a failure the
//! shell reported itself (the only handled one).
struct Mechanism {
    std::string type;
    bool handled = true;
};

struct Event {
    std::string event_id;   //!< 32 lower-case hex digits
    std::string timestamp;  //!< RFC 3339, UTC
    Level level = Level::Error;
    std::string release;
    std::string environment = "production";
    std::string exception_type;
    std::string exception_value;
    Mechanism mechanism{"generic", true};
    std::optional<std::string> message;
};

//! A fresh random event id: a version 4 UUID as 32 lower-case hex digits.
std::string new_event_id();

//! `2024-05-01T12:34:56.789Z`: UTC with milliseconds.
std::string rfc3339_utc(std::chrono::system_clock::time_point at);
//! The same for a count of seconds since the Unix epoch (".000" milliseconds).
std::string rfc3339_utc(std::int64_t unix_seconds);

//! An event with a new id, stamped now, at `level` for `release`.
Event make_event(Level level, std::string_view release, std::string_view exception_type,
                 std::string_view exception_value);

//! The event's JSON payload: event_id, timestamp, platform "native", level,
//! release, environment, exception.values[0] {type, value, mechanism}, and
//! message.formatted when there is a message.
quenza::json::Value event_payload(const Event& event);

//! The envelope of one event: its header line {event_id, dsn, sent_at}, the
//! item header {"type":"event","length":N} and the payload of N bytes, each
//! followed by a line feed.
std::string build_envelope(const Event& event, std::string_view dsn, std::string_view sent_at);

}  // namespace corvane::reporting
