/*
 * candidate_index only proposes an index, so the range check and the comparison of the whole path
 * decide the match.
 */
#include "corvane-bundle/web_bundle.hpp"

namespace corvane::bundle {

const WebFile* WebBundle::find(std::string_view path) const noexcept {
    const std::int32_t index = candidate_index(table, path);
    if (index < 0 || static_cast<std::size_t>(index) >= files.size()) {
        return nullptr;
    }
    const WebFile& file = files[static_cast<std::size_t>(index)];
    return file.path == path ? &file : nullptr;
}

}  // namespace corvane::bundle
