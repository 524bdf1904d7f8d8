/*
 * Holds the resources of the current document in a table guarded by one mutex and releases them
 * when they are closed or the document changes. add hands out an id, and the lookups accept that
 * id only with the same document number. An entry leaves the table under the lock, but its
 * release() runs after the lock is dropped, so slow work there does not block other callers.
 * Closing leaves a bounded record of the resource's type, which closed_as reads; taking an entry
 * out leaves none.
 */
#include "corvane-ipc/page_resources.hpp"

#include <utility>

namespace corvane::ipc {

// The counter moves and both tables empty in one locked step, so an add that still carries the old
// number is refused from then on. Ids go on counting across documents, since next_id_ is not reset
// here.
DocumentId PageResources::next_document() {
    std::vector<std::shared_ptr<PageResource>> gone;
    DocumentId now = 0;
    {
        std::lock_guard lock(mutex_);
        now = ++current_;
        for (auto& [id, entry] : entries_) gone.push_back(std::move(entry.resource));
        entries_.clear();
        closed_.clear();
        closed_order_.clear();
    }
    release(std::move(gone));
    return now;
}

DocumentId PageResources::current() const {
    std::lock_guard lock(mutex_);
    return current_;
}

// The resource must not be null. One that arrives for a document no longer current is released
// here instead of stored, and the caller gets no id.
std::optional<std::uint64_t> PageResources::add(DocumentId document, std::shared_ptr<PageResource> resource) {
    {
        std::lock_guard lock(mutex_);
        if (document == current_) {
            const std::uint64_t id = next_id_++;
            entries_.emplace(id, Entry{document, std::move(resource)});
            return id;
        }
    }
    resource->release();
    return std::nullopt;
}

// The returned pointer shares ownership: the object outlives a close on another thread, though
// release() may already have run on it.
std::shared_ptr<PageResource> PageResources::find_any(DocumentId document, std::uint64_t id) const {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.document != document) return nullptr;
    return it->second.resource;
}

// Ownership passes to the caller: nothing is released, and closed_as will not report this id.
std::shared_ptr<PageResource> PageResources::take(DocumentId document, std::uint64_t id) {
    std::lock_guard lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end() || it->second.document != document) return nullptr;
    auto resource = std::move(it->second.resource);
    entries_.erase(it);
    return resource;
}

bool PageResources::close(DocumentId document, std::uint64_t id) {
    std::shared_ptr<PageResource> resource;
    {
        // Out of the table and remembered as closed at once: a call that
        // does not find the entry any more finds it closed.
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        if (it == entries_.end() || it->second.document != document) return false;
        resource = std::move(it->second.resource);
        entries_.erase(it);
        remember_closed(document, id, *resource);
    }
    resource->release();
    return true;
}

// pick runs with mutex_ held, so it must be quick and must not call back into this table.
void PageResources::close_if(const std::function<bool(const PageResource&)>& pick) {
    std::vector<std::shared_ptr<PageResource>> gone;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](auto& item) {
            if (!pick(*item.second.resource)) return false;
            // Comes before the move below, which would leave the entry's pointer null.
            remember_closed(item.second.document, item.first, *item.second.resource);
            gone.push_back(std::move(item.second.resource));
            return true;
        });
    }
    release(std::move(gone));
}

std::shared_ptr<PageResource> PageResources::take_first(DocumentId document,
                                                        const std::function<bool(const PageResource&)>& pick) {
    std::lock_guard lock(mutex_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (it->second.document != document || !pick(*it->second.resource)) continue;
        auto resource = std::move(it->second.resource);
        entries_.erase(it);
        return resource;
    }
    return nullptr;
}

std::size_t PageResources::count(const std::function<bool(const PageResource&)>& pick) const {
    std::lock_guard lock(mutex_);
    if (!pick) return entries_.size();
    std::size_t n = 0;
    for (const auto& [id, entry] : entries_) n += pick(*entry.resource) ? 1 : 0;
    return n;
}

// The type must be exactly the recorded one; a base class does not match. An id pushed out of the
// memory by later closes answers false.
bool PageResources::closed_as(DocumentId document, std::uint64_t id, const std::type_info& kind) const {
    std::lock_guard lock(mutex_);
    const auto it = closed_.find(id);
    return it != closed_.end() && it->second.document == document && it->second.kind == std::type_index(kind);
}

// The caller holds mutex_. Once kClosedMemory ids are remembered, the oldest is dropped from both
// containers, which keeps them in step.
void PageResources::remember_closed(DocumentId document, std::uint64_t id, const PageResource& resource) {
    if (closed_order_.size() == kClosedMemory) {
        closed_.erase(closed_order_.front());
        closed_order_.pop_front();
    }
    closed_.emplace(id, Closed{document, std::type_index(typeid(resource))});
    closed_order_.push_back(id);
}

void PageResources::release(std::vector<std::shared_ptr<PageResource>> gone) {
    for (auto& resource : gone) resource->release();
}

PageResources& page_resources() {
    static PageResources table;
    return table;
}

}  // namespace corvane::ipc
