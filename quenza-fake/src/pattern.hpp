#pragma once
// The small pattern language of the faker method regex(...): literal characters,
// classes in brackets with a-z ranges, \d and \w, and exact repeat counts in
// braces. Not a regular-expression engine: no alternation, grouping, anchors,
// negation or other quantifiers. A pattern is compiled once when its generator
// is built and then yields a new random text per call.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/errors.hpp"
#include "quenza-model/result.hpp"
#include "random.hpp"

namespace quenza::fake {

//! Largest repeat count one element may ask for.
inline constexpr std::uint64_t kMaxPatternRepeat = 10'000;
//! Largest number of characters one generated text may hold.
inline constexpr std::uint64_t kMaxPatternOutput = 20'000;

//! The repeat count written at the start of `rest` (the characters after an
//! element): the number in "{n}", or 1 when there is no well-formed count.
std::uint64_t parse_pattern_repeat(std::span<const char32_t> rest) noexcept;

class Pattern {
public:
    //! Fails with InvalidPattern when a repeat count or the whole output is above its limit.
    static Result<Pattern, GeneratorError> compile(std::string_view text);

    //! Appends one generated text to `out`.
    void generate(Rng& rng, std::string& out) const;

private:
    //! Members of a class, drawn uniformly by position (duplicates count twice).
    struct CharClass {
        std::string ascii;                //!< every member, when all are ASCII and few
        std::vector<char32_t> first;      //!< otherwise: first scalar of each run
        std::vector<std::uint64_t> ends;  //!< and the running member count after it
        std::uint64_t total = 0;
    };
    enum class Op : std::uint8_t { Literal, Digits, WordChars, Class };
    struct Element {
        Op op;
        std::uint32_t count;   //!< repeats (Digits, WordChars, Class)
        std::uint32_t offset;  //!< literal bytes start, or class index
        std::uint32_t size;    //!< literal bytes length
    };

    static CharClass build_class(std::span<const char32_t> text);
    static void draw(Rng& rng, const CharClass& cls, std::string& out);

    std::string literals_;
    std::vector<CharClass> classes_;
    std::vector<Element> elements_;
};

}  // namespace quenza::fake
