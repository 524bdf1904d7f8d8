/*
 * Provides the vocabularies as compile-time arrays of string views, each filled by including a
 * fragment between its braces. The views refer to constant data, so nothing is allocated or filled
 * at run time, and `inline` gives the whole program one copy of each array however many sources
 * include the header. Two pairs of lists, product adjectives and materials, are also joined by
 * detail::concat into longer arrays, while their halves stay usable alone.
 */
#pragma once
// The word lists of the faker methods, compiled in from quenza-fake/data/*.txt.

#include <array>
#include <cstddef>
#include <string_view>

namespace quenza::fake::words {

// A fragment must expand to comma-separated initializers for string views, and to at least one,
// since an array cannot have size zero. The length is deduced, so adding a word needs no count
// changed.
inline constexpr std::string_view kFirstNames[] = {
#include "words/first_names.inc"
};
inline constexpr std::string_view kLastNames[] = {
#include "words/last_names.inc"
};
inline constexpr std::string_view kNameTitles[] = {
#include "words/name_titles.inc"
};
inline constexpr std::string_view kNameSuffixes[] = {
#include "words/name_suffixes.inc"
};
inline constexpr std::string_view kCities[] = {
#include "words/cities.inc"
};
inline constexpr std::string_view kStates[] = {
#include "words/states.inc"
};
inline constexpr std::string_view kStateAbbrs[] = {
#include "words/state_abbrs.inc"
};
inline constexpr std::string_view kCountries[] = {
#include "words/countries.inc"
};
inline constexpr std::string_view kCountryCodes[] = {
#include "words/country_codes.inc"
};
inline constexpr std::string_view kStreetNames[] = {
#include "words/street_names.inc"
};
inline constexpr std::string_view kStreetSuffixes[] = {
#include "words/street_suffixes.inc"
};
inline constexpr std::string_view kFreeEmailDomains[] = {
#include "words/free_email_domains.inc"
};
inline constexpr std::string_view kDomainTlds[] = {
#include "words/domain_tlds.inc"
};
inline constexpr std::string_view kUserAgents[] = {
#include "words/user_agents.inc"
};
inline constexpr std::string_view kCompanySuffixes[] = {
#include "words/company_suffixes.inc"
};
inline constexpr std::string_view kIndustries[] = {
#include "words/industries.inc"
};
inline constexpr std::string_view kBuzzwords[] = {
#include "words/buzzwords.inc"
};
inline constexpr std::string_view kCatchPhraseAdjectives[] = {
#include "words/catch_phrase_adjectives.inc"
};
inline constexpr std::string_view kCatchPhraseDescriptors[] = {
#include "words/catch_phrase_descriptors.inc"
};
inline constexpr std::string_view kCatchPhraseNouns[] = {
#include "words/catch_phrase_nouns.inc"
};
inline constexpr std::string_view kLoremWords[] = {
#include "words/lorem_words.inc"
};
inline constexpr std::string_view kDepartments[] = {
#include "words/departments.inc"
};
inline constexpr std::string_view kProductNameAdjectives[] = {
#include "words/product_name_adjectives.inc"
};
inline constexpr std::string_view kProductExtraAdjectives[] = {
#include "words/product_extra_adjectives.inc"
};
inline constexpr std::string_view kProductNameMaterials[] = {
#include "words/product_name_materials.inc"
};
inline constexpr std::string_view kProductExtraMaterials[] = {
#include "words/product_extra_materials.inc"
};
inline constexpr std::string_view kProducts[] = {
#include "words/products.inc"
};

namespace detail {
// Takes the arrays by reference so that A and B are deduced from their lengths and the result's
// size is known at compile time. Only the views are copied, not the characters. Duplicates are
// kept: a word present in both lists appears twice.
template <std::size_t A, std::size_t B>
constexpr std::array<std::string_view, A + B> concat(const std::string_view (&a)[A], const std::string_view (&b)[B]) {
    std::array<std::string_view, A + B> out{};
    for (std::size_t i = 0; i < A; ++i) out[i] = a[i];
    // Starts behind the first list: with A = 3 and B = 2, the second list fills indexes 3 and 4.
    for (std::size_t i = 0; i < B; ++i) out[A + i] = b[i];
    return out;
}
}  // namespace detail

//! The product name adjectives, then the extra ones.
inline constexpr auto kProductAdjectives = detail::concat(kProductNameAdjectives, kProductExtraAdjectives);
//! The product name materials, then the extra ones.
inline constexpr auto kMaterials = detail::concat(kProductNameMaterials, kProductExtraMaterials);

}  // namespace quenza::fake::words
