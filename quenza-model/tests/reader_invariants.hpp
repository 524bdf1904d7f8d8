/*
 * Runs one body through both request readers and turns the first broken property into a text; an
 * empty text means that nothing was found. check_body_readers first settles whether the body is
 * well-formed, then passes the errors to check_error, and after a successful run-job read it scans
 * decoded names with valid_utf8_text. No state is kept between calls.
 */
#pragma once
// Properties that every answer of the body readers has, whatever the bytes:
// a known message of the right kind, a position inside the body, and
// agreement with a plain well-formedness check (the reader's own skip, which
// shares no code with the record readers above the token level). Used by the
// bounded random-input test and by the libFuzzer target.

#include <algorithm>
#include <string>
#include <string_view>

#include "quenza-model/json/reader.hpp"
#include "quenza-model/request_reader.hpp"

namespace quenza::testing {

namespace detail {

// Strict UTF-8, decoded independently of the reader.
inline bool valid_utf8_text(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        // The leading bits give the sequence length; a stray continuation byte or a lead of 0xF8
        // and above gives 0. For 0xC3, `b >> 5` is 6, so two bytes are expected.
        const std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // Shifting the mask drops the length bits: for two bytes 0x1F remains. C3 A9 starts as 3
        // and becomes (3 << 6) | 0x29 = 0xE9.
        char32_t cp = len == 1 ? b : (b & (0x7Fu >> len));
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3Fu);
        }
        // Smallest code point that needs each length, indexed by len, which refuses overlong
        // forms: C0 80 decodes to 0, below 0x80. Surrogates and values past 0x10FFFF are refused
        // too.
        static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

// substr clamps to the text, so a text shorter than the prefix compares unequal instead of
// throwing.
inline bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Texts of errors that only malformed JSON can produce.
inline bool only_for_malformed(std::string_view message) {
    // Messages such as `number out of range` are left out because well-formed JSON can cause them:
    // 1e400 fits the grammar but not a double.
    static constexpr std::string_view kTexts[] = {
        "EOF while parsing a list",
        "EOF while parsing an object",
        "EOF while parsing a string",
        "EOF while parsing a value",
        "expected `:`",
        "expected `,` or `]`",
        "expected `,` or `}`",
        "expected ident",
        "invalid escape",
        "invalid number",
        "control character (\\u0000-\\u001F) found while parsing a string",
        "key must be a string",
        "trailing comma",
    };
    return std::find(std::begin(kTexts), std::end(kTexts), message) != std::end(kTexts);
}

// Returns the first mismatch in kind, message or position, or an empty text. Syntax messages must
// match in full; data messages match by prefix, since a field name or value follows.
inline std::string check_error(std::string_view body, const JsonReadError& e) {
    using Kind = JsonReadError::Kind;
    static constexpr std::string_view kSyntax[] = {
        "expected `:`",
        "expected `,` or `]`",
        "expected `,` or `}`",
        "expected ident",
        "expected value",
        "invalid escape",
        "invalid number",
        "number out of range",
        "invalid unicode code point",
        "control character (\\u0000-\\u001F) found while parsing a string",
        "key must be a string",
        "lone leading surrogate in hex escape",
        "trailing comma",
        "trailing characters",
        "unexpected end of hex escape",
        "recursion limit exceeded",
    };
    static constexpr std::string_view kData[] = {
        "missing field `", "duplicate field `", "invalid type: ",
        "invalid value: ", "invalid length ",   "unknown variant `",
    };
    switch (e.kind) {
        case Kind::EndOfInput:
            if (!starts_with(e.message, "EOF while parsing ")) return "end of input with message " + e.message;
            break;
        case Kind::Syntax:
            if (std::find(std::begin(kSyntax), std::end(kSyntax), e.message) == std::end(kSyntax))
                return "unknown syntax message " + e.message;
            break;
        case Kind::Data:
            if (std::none_of(std::begin(kData), std::end(kData),
                             [&](std::string_view p) { return starts_with(e.message, p); }))
                return "unknown data message " + e.message;
            break;
    }
    // The position names a byte offset inside the body, within its line.
    if (e.line < 1) return "line 0";
    std::size_t start = 0;
    for (std::uint64_t l = 1; l < e.line; ++l) {
        const std::size_t nl = body.find('\n', start);
        if (nl == std::string_view::npos) return "line beyond the body";
        start = nl + 1;
    }
    // Equality is allowed because an error at the end of input has consumed the whole body: six
    // bytes permit column 6.
    if (start + e.column > body.size()) return "column beyond the body";
    if (body.substr(start, e.column).find('\n') != std::string_view::npos) return "column beyond its line";
    if (e.path.empty() &&
        e.text() != e.message + " at line " + std::to_string(e.line) + " column " + std::to_string(e.column))
        return "display form without a path";
    return {};
}

}  // namespace detail

//! Empty when both body readers answer `body` consistently, else what is wrong.
inline std::string check_body_readers(std::string_view body) {
    json::Reader plain(body);
    // The order matters: skip() consumes the one value, and finish() is reached only if that
    // worked.
    const bool well_formed = plain.skip() && plain.finish();

    auto run = read_run_job_request(body);
    auto conn = read_test_connection_request(body);

    // An accepted body contributes a null pointer, so error() is called just on the reader that
    // failed.
    for (const JsonReadError* e : {run.ok() ? nullptr : &run.error(), conn.ok() ? nullptr : &conn.error()}) {
        if (e == nullptr) continue;
        if (std::string problem = detail::check_error(body, *e); !problem.empty())
            return problem + " (" + e->text() + ")";
        // Data errors are exempt, since well-formed JSON can still have the wrong shape.
        if (e->kind != JsonReadError::Kind::Data && well_formed && detail::only_for_malformed(e->message))
            return "well-formed JSON refused as malformed: " + e->text();
    }
    // The reverse is not required: `[]` is well-formed, yet refused for its length.
    if ((run.ok() || conn.ok()) && !well_formed) return "malformed JSON accepted";
    if (run.ok()) {
        const DataGenJob& job = run->job;
        bool texts_ok = detail::valid_utf8_text(job.id) && detail::valid_utf8_text(job.name);
        for (const DomainEntity& entity : job.entities) {
            texts_ok = texts_ok && detail::valid_utf8_text(entity.name);
            for (const DomainEntityColumn& column : entity.columns)
                texts_ok = texts_ok && detail::valid_utf8_text(column.name);
        }
        for (const auto& [name, count] : run->volumes) texts_ok = texts_ok && detail::valid_utf8_text(name);
        if (!texts_ok) return "a text read is not valid UTF-8";
    }
    return {};
}

}  // namespace quenza::testing
