/*
 * Compiles a pattern text into a flat list of elements and replays that list to produce random
 * text. compile walks the decoded characters once, joins neighbouring literals, hands bracket
 * contents to build_class and reads count clauses through parse_pattern_repeat. Both limits are
 * enforced there, so generate has no error path and only follows the elements. Randomness comes
 * solely from the Rng passed in, and a compiled pattern is not changed by generating.
 */
#include "pattern.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quenza-model/utf8.hpp"

namespace quenza::fake {
namespace {

constexpr std::string_view kWordChars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_";
// Classes this small and all-ASCII are stored expanded, for a one-step draw.
constexpr std::uint64_t kExpandedClassLimit = 256;

// Finds the first `c` at or after a position, for positions that never go
// back. Once a search found nothing from some position, no later one can
// find anything, so it answers at once: compiling stays linear in the
// pattern's length however many unclosed "[" or "{" it holds.
class ForwardSearch {
public:
    ForwardSearch(std::span<const char32_t> p, char32_t c) : p_(p), c_(c), none_from_(p.size()) {}

    //! The position found, or the pattern's size when there is none.
    std::size_t find(std::size_t from) {
        // Since none_from_ starts at the pattern's size, this also answers a search that begins at
        // the very end.
        if (from >= none_from_) return p_.size();
        const auto it = std::find(p_.begin() + static_cast<std::ptrdiff_t>(from), p_.end(), c_);
        if (it == p_.end()) none_from_ = from;
        return static_cast<std::size_t>(it - p_.begin());
    }

private:
    std::span<const char32_t> p_;
    char32_t c_;
    std::size_t none_from_;  //!< no `c_` at or after this position
};

}  // namespace

// Returns 1 for a malformed clause but 0 for a well-formed "{0}", so callers must handle zero.
// Leading zeros are harmless: "{007}" gives 7.
std::uint64_t parse_pattern_repeat(std::span<const char32_t> rest) noexcept {
    if (rest.empty() || rest[0] != U'{') return 1;
    std::size_t close = 1;
    while (close < rest.size() && rest[close] != U'}') ++close;
    if (close == rest.size()) return 1;
    std::size_t i = 1;
    // One leading plus sign is accepted, so "{+3}" means 3.
    if (i < close && rest[i] == U'+') ++i;
    if (i == close) return 1;  // "{}" or "{+}"
    std::uint64_t n = 0;
    for (; i < close; ++i) {
        const char32_t c = rest[i];
        if (c < U'0' || c > U'9') return 1;
        const auto digit = static_cast<std::uint64_t>(c - U'0');
        // Tested before multiplying, because n * 10 + digit would otherwise wrap to a small count
        // that passes the limit in compile.
        if (n > (UINT64_MAX - digit) / 10) return 1;
        n = n * 10 + digit;
    }
    return n;
}

// Everything between the brackets is taken raw, without escapes: "[\d]" holds a backslash and the
// letter d. Overlapping runs are not merged, which is what makes a repeated member likelier.
Pattern::CharClass Pattern::build_class(std::span<const char32_t> text) {
    std::vector<std::pair<char32_t, char32_t>> runs;
    std::size_t k = 0;
    while (k < text.size()) {
        // A hyphen forms a range only with a character on both sides. "a-" gives two single
        // members, and "a-c-e" gives the run a to c, then "-" and "e".
        if (text.size() - k >= 3 && text[k + 1] == U'-') {
            const char32_t lo = text[k], hi = text[k + 2];
            if (lo <= hi) {
                // Scalar values only: a run across the surrogate block skips it.
                if (lo < 0xD800 && hi > 0xDFFF) {
                    runs.emplace_back(lo, 0xD7FF);
                    runs.emplace_back(0xE000, hi);
                } else {
                    runs.emplace_back(lo, hi);
                }
            }
            // A reversed range such as "z-a" adds no member, yet its three characters are still
            // consumed.
            k += 3;
        } else {
            runs.emplace_back(text[k], text[k]);
            k += 1;
        }
    }
    CharClass cls;
    bool ascii = true;
    for (const auto& [lo, hi] : runs) {
        cls.total += static_cast<std::uint64_t>(hi - lo) + 1;
        ascii = ascii && hi < 0x80;
    }
    // The total includes duplicates, so the expanded string has exactly cls.total entries and draw
    // can index it directly.
    if (ascii && cls.total <= kExpandedClassLimit) {
        for (const auto& [lo, hi] : runs)
            for (char32_t c = lo; c <= hi; ++c) cls.ascii.push_back(static_cast<char>(c));
        return cls;
    }
    // Runs "a-c" and "é" give first = {a, é} and ends = {3, 4}; the ends strictly increase, as the
    // binary search in draw requires.
    std::uint64_t end = 0;
    for (const auto& [lo, hi] : runs) {
        end += static_cast<std::uint64_t>(hi - lo) + 1;
        cls.first.push_back(lo);
        cls.ends.push_back(end);
    }
    return cls;
}

// Needs a class with at least one member, because below() must not get 0; compile stores no
// others.
void Pattern::draw(Rng& rng, const CharClass& cls, std::string& out) {
    const std::uint64_t index = rng.below(cls.total);
    if (!cls.ascii.empty()) {
        out.push_back(cls.ascii[index]);
        return;
    }
    // Picks the first run whose end lies above the index. With ends {3, 4}, index 2 falls in run 0
    // at offset 2, and index 3 in run 1 at offset 0.
    const auto run =
        static_cast<std::size_t>(std::upper_bound(cls.ends.begin(), cls.ends.end(), index) - cls.ends.begin());
    const std::uint64_t run_start = run == 0 ? 0 : cls.ends[run - 1];
    utf8::append(out, cls.first[run] + static_cast<char32_t>(index - run_start));
}

Result<Pattern, GeneratorError> Pattern::compile(std::string_view text) {
    const std::vector<char32_t> chars = utf8::decode(text);
    const std::span<const char32_t> p(chars);
    Pattern pattern;
    std::uint64_t output = 0;  // characters one generated text holds

    auto add_literal = [&](char32_t c) {
        const std::size_t before = pattern.literals_.size();
        utf8::append(pattern.literals_, c);
        const auto added = static_cast<std::uint32_t>(pattern.literals_.size() - before);
        // Only literals write to literals_, so the new bytes directly follow those of the last
        // literal element, even when a dropped element stood between them in the pattern.
        if (!pattern.elements_.empty() && pattern.elements_.back().op == Op::Literal) {
            pattern.elements_.back().size += added;
        } else {
            pattern.elements_.push_back({Op::Literal, 1, static_cast<std::uint32_t>(before), added});
        }
        // Counts characters, not UTF-8 bytes, so "é" adds 1 here although it adds two bytes to the
        // element.
        ++output;
    };
    ForwardSearch class_end(p, U']');
    ForwardSearch clause_end(p, U'}');
    // Adds a repeated element whose count clause starts at `after`; returns the
    // next position, after the clause when there is one.
    auto add_repeated = [&](Op op, std::uint32_t class_index, bool draws,
                            std::size_t after) -> Result<std::size_t, GeneratorError> {
        std::size_t next = after;
        std::uint64_t count = 1;
        if (after < p.size() && p[after] == U'{') {
            const std::size_t close = clause_end.find(after + 1);
            if (close < p.size()) {
                // A closed but malformed clause such as "{2,3}" counts as 1 and is still skipped.
                // An unclosed "{" is left in place and becomes a literal.
                count = parse_pattern_repeat(p.subspan(after, close - after + 1));
                next = close + 1;
            }
        }
        // Checked before the element can be dropped, so an empty class with an excessive count is
        // refused too. It also keeps the narrowing to 32 bits below lossless.
        if (count > kMaxPatternRepeat)
            return make_err(GeneratorError::invalid_pattern(
                fmt::format("Repeat count {} exceeds the limit of {} in: {}", count, kMaxPatternRepeat, text)));
        if (draws && count > 0) {
            pattern.elements_.push_back({op, static_cast<std::uint32_t>(count), class_index, 0});
            output += count;
        }
        return next;
    };

    std::size_t i = 0;
    while (i < p.size()) {
        const char32_t c = p[i];
        if (c == U'[') {
            const std::size_t close_pos = class_end.find(i + 1);
            if (close_pos == p.size()) {
                add_literal(c);
                ++i;
                continue;
            }
            // Brackets with nothing between them, or with only reversed ranges, give an empty
            // class. It produces no output, but its count clause is still consumed.
            CharClass cls = build_class(p.subspan(i + 1, close_pos - i - 1));
            const bool draws = cls.total > 0;
            const auto index = static_cast<std::uint32_t>(pattern.classes_.size());
            if (draws) pattern.classes_.push_back(std::move(cls));
            auto next = add_repeated(Op::Class, index, draws, close_pos + 1);
            if (!next) return make_err(std::move(next).error());
            i = *next;
        } else if (c == U'\\' && i + 1 < p.size() && (p[i + 1] == U'd' || p[i + 1] == U'w')) {
            auto next = add_repeated(p[i + 1] == U'd' ? Op::Digits : Op::WordChars, 0, true, i + 2);
            if (!next) return make_err(std::move(next).error());
            i = *next;
        } else if (c == U'\\' && i + 1 < p.size()) {
            add_literal(p[i + 1]);
            i += 2;
        } else {
            add_literal(c);
            ++i;
        }
        // Stopping here bounds the work on an oversized pattern. The unclosed-bracket path skips
        // this test, which is one reason it is repeated after the loop.
        if (output > kMaxPatternOutput) break;
    }
    if (output > kMaxPatternOutput)
        return make_err(GeneratorError::invalid_pattern(
            fmt::format("Pattern output exceeds the limit of {} characters in: {}", kMaxPatternOutput, text)));
    return pattern;
}

// For a Class element, offset is an index into classes_, not a byte position.
void Pattern::generate(Rng& rng, std::string& out) const {
    for (const Element& e : elements_) {
        switch (e.op) {
            case Op::Literal: out.append(literals_, e.offset, e.size); break;
            case Op::Digits:
                for (std::uint32_t n = 0; n < e.count; ++n) out.push_back(static_cast<char>('0' + rng.below(10)));
                break;
            case Op::WordChars:
                for (std::uint32_t n = 0; n < e.count; ++n) out.push_back(kWordChars[rng.below(kWordChars.size())]);
                break;
            case Op::Class: {
                const CharClass& cls = classes_[e.offset];
                for (std::uint32_t n = 0; n < e.count; ++n) draw(rng, cls, out);
                break;
            }
        }
    }
}

}  // namespace quenza::fake
