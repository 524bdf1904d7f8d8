#pragma once
// The address of the error collector, as given by CORVANE_SENTRY_DSN:
//
//   {scheme}://{public_key}[:{secret}]@{host}[:{port}]/{optional path/}{project_id}
//
// The scheme is http or https. The host may be an IPv6 literal in brackets.
// Any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quenza-model/result.hpp"

namespace corvane::reporting {

struct Dsn {
    std::string scheme;                 //!< "http" or "https", lower case
    std::string public_key;             //!< never empty
    std::optional<std::string> secret;  //!< present only when the DSN names a non-empty one
    std::string host;                   //!< never empty; IPv6 literals keep their brackets
    std::optional<std::uint16_t> port;  //!< only when the DSN names one
    std::string path;                   //!< prefix before the project id: "" or "/a/b" (no trailing slash)
    std::string project_id;             //!< never empty

    friend bool operator==(const Dsn&, const Dsn&) = default;
};

//! Parses a DSN; the error says what is wrong with it without repeating it.
quenza::Result<Dsn, std::string> parse_dsn(std::string_view text);

//! `{scheme}://{host}[:{port}]{path}/api/{project_id}/envelope/`.
std::string envelope_url(const Dsn& dsn);

//! The value of the X-Sentry-Auth header: `Sentry sentry_version=7,
//! sentry_client=corvane-studio/{version}, sentry_key={public_key}`, followed
//! by `, sentry_secret={secret}` when the DSN has one.
std::string auth_header(const Dsn& dsn);

//! The DSN written back without its secret; envelopes carry this form.
std::string public_dsn(const Dsn& dsn);

}  // namespace corvane::reporting
