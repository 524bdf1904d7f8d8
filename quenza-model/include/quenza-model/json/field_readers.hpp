#pragma once
// How the records of the job model read their fields: one reader per value
// type (text, counts and other integers, floats, booleans, single
// characters, lists, optional values, enumeration words, any JSON value) and
// the record reader itself, which takes a record from a JSON object (keys in
// any order, unknown keys skipped, repeated keys refused, absent keys
// completed in declaration order) or from a JSON array (the values in
// declaration order).

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "quenza-model/json/reader.hpp"
#include "quenza-model/json/value.hpp"

namespace quenza::detail {

//! Names of the numeric types in "expected {}" texts.
namespace type_name {
inline constexpr std::string_view kU16 = "u16";
inline constexpr std::string_view kU32 = "u32";
inline constexpr std::string_view kU64 = "u64";  //!< counts
inline constexpr std::string_view kI32 = "i32";
inline constexpr std::string_view kI64 = "i64";
inline constexpr std::string_view kF64 = "f64";
}  // namespace type_name

bool read_text(json::Reader& r, std::string& out);
bool read_bool(json::Reader& r, bool& out);
bool read_count(json::Reader& r, std::uint64_t& out);
bool read_u32(json::Reader& r, std::uint32_t& out);
bool read_u16(json::Reader& r, std::uint16_t& out);
bool read_i32(json::Reader& r, std::int32_t& out);
bool read_i64(json::Reader& r, std::int64_t& out);
//! Any number, integers converted to the nearest double.
bool read_f64(json::Reader& r, double& out);
//! A string holding exactly one Unicode scalar value.
bool read_char(json::Reader& r, char32_t& out);
//! Any JSON value.
bool read_any(json::Reader& r, json::Value& out);
//! One of `words` (or the object {"word": null}); `index` is its position.
bool read_word(json::Reader& r, std::span<const std::string_view> words, std::size_t& index);

template <class E, std::size_t N>
bool read_enum(json::Reader& r, const std::array<std::string_view, N>& words, E& out) {
    std::size_t index = 0;
    if (!read_word(r, words, index)) return false;
    out = static_cast<E>(index);
    return true;
}

//! null leaves `out` empty; any other value is read by `read`.
template <class T, class F>
bool read_optional(json::Reader& r, std::optional<T>& out, F&& read) {
    if (r.peek_token() == 'n') {
        r.bump();
        return r.literal("ull");
    }
    return read(r, out.emplace());
}

template <class T, class F>
bool read_list(json::Reader& r, std::vector<T>& out, F&& read_element) {
    const int c = r.peek_token();
    if (c == json::Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (c != '[') return r.fail_invalid_type("a sequence");
    if (!r.enter()) return false;
    bool first = true;
    for (;;) {
        const auto next = r.next_element(first);
        if (next == json::Reader::Next::Failed) return false;
        if (next == json::Reader::Next::End) break;
        r.push_index(out.size());
        if (!read_element(r, out.emplace_back())) return false;
        r.pop();
    }
    if (!r.close_array()) return false;
    r.leave();
    return true;
}

// ---- records ----------------------------------------------------------------

enum class Presence : std::uint8_t {
    Required,   //!< the key must be present; null is refused by the field's type
    Optional,   //!< absent and null both mean nothing
    Defaulted,  //!< absent keeps the record's default; null is refused
};

template <class T>
struct Field {
    std::string_view key;
    Presence presence;
    bool (*read)(json::Reader&, T&);
};

template <class T, std::size_t N>
struct RecordShape {
    std::string_view expected;              //!< "struct DataGenJob"
    std::string_view expected_with_length;  //!< "struct DataGenJob with 11 elements"
    std::array<Field<T>, N> fields;         //!< in declaration order
};

//! Reads one record into `out`, which holds the record's defaults on entry.
template <class T, std::size_t N>
bool read_record(json::Reader& r, const RecordShape<T, N>& shape, T& out) {
    static_assert(N <= 32, "the seen-keys mask is 32 bits");
    const int c = r.peek_token();
    if (c == json::Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");

    if (c == '{') {
        if (!r.enter()) return false;
        std::uint32_t seen = 0;
        bool first = true;
        for (;;) {
            const auto next = r.next_key(first);
            if (next == json::Reader::Next::Failed) return false;
            if (next == json::Reader::Next::End) break;
            std::string_view key;
            if (!r.string_body(key)) return false;
            std::size_t i = 0;
            while (i < N && shape.fields[i].key != key) ++i;
            if (i == N) {
                r.push_key(key);
                if (!r.colon() || !r.skip()) return false;
                r.pop();
                continue;
            }
            const std::uint32_t bit = std::uint32_t{1} << i;
            if (seen & bit) return r.fail_data(fmt::format("duplicate field `{}`", shape.fields[i].key));
            seen |= bit;
            r.push_key(shape.fields[i].key);
            if (!r.colon() || !shape.fields[i].read(r, out)) return false;
            r.pop();
        }
        // The closing brace is next: report the first absent required key at the byte before it.
        for (std::size_t i = 0; i < N; ++i) {
            if (shape.fields[i].presence == Presence::Required && !(seen & (std::uint32_t{1} << i)))
                return r.fail_data(fmt::format("missing field `{}`", shape.fields[i].key));
        }
        r.bump();
        r.leave();
        return true;
    }

    if (c == '[') {
        if (!r.enter()) return false;
        bool first = true;
        bool ended = false;
        for (std::size_t i = 0; i < N; ++i) {
            if (!ended) {
                const auto next = r.next_element(first);
                if (next == json::Reader::Next::Failed) return false;
                ended = next == json::Reader::Next::End;
            }
            if (ended) {
                if (shape.fields[i].presence == Presence::Defaulted) continue;
                return r.fail_data(fmt::format("invalid length {}, expected {}", i, shape.expected_with_length));
            }
            r.push_index(i);
            if (!shape.fields[i].read(r, out)) return false;
            r.pop();
        }
        if (!r.close_array()) return false;
        r.leave();
        return true;
    }

    return r.fail_invalid_type(shape.expected);
}

}  // namespace quenza::detail
