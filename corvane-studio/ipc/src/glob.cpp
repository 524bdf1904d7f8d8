#include "corvane-ipc/glob.hpp"

namespace corvane::ipc {

// The classic wildcard walk: "**" is the star, "*" the single-item wildcard.
// On a mismatch, the last "**" takes one more name and matching resumes after it.
bool glob_match(std::span<const std::string> pattern, std::span<const std::string> names) {
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t star = pattern.size();  // position of the last "**" seen
    std::size_t star_n = 0;             // names it has taken up to
    while (n < names.size()) {
        if (p < pattern.size() && pattern[p] == "**") {
            star = p++;
            star_n = n;
        } else if (p < pattern.size() && (pattern[p] == "*" || pattern[p] == names[n])) {
            ++p;
            ++n;
        } else if (star != pattern.size()) {
            p = star + 1;
            n = ++star_n;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == "**") ++p;
    return p == pattern.size();
}

}  // namespace corvane::ipc
