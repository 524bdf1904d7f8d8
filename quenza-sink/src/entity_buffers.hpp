#pragma once
// What a buffering sink keeps per entity until finalize, in the order in which the
// entities first arrived. Not synchronised: the sink holds its own lock around it.

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quenza::sink {

template <class T>
class EntityBuffers {
public:
    //! The entity's entry, created empty on first use.
    T& get_or_create(std::string_view name) {
        auto it = index_.find(std::string(name));
        if (it != index_.end()) return items_[it->second].second;
        index_.emplace(std::string(name), items_.size());
        return items_.emplace_back(std::string(name), T{}).second;
    }

    bool empty() const noexcept { return items_.empty(); }
    //! Entities with their entries, first arrival first.
    const std::vector<std::pair<std::string, T>>& items() const noexcept { return items_; }

private:
    std::vector<std::pair<std::string, T>> items_;
    std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace quenza::sink
