#pragma once
// What the page holds through the commands: open files and line readers, HTTP
// requests with the bodies they keep, global shortcuts. One table for the
// process, each entry under the document that opened it.
//
// The documents are those of window "main"'s main frame, numbered in the
// order it commits them: the bridge takes a new number (next_document) each
// time the main frame commits a document (a reload, a navigation, a return
// to the start page) or the page's process ends, and that releases
// everything every earlier document held. A call is judged by the document that made it, as the bridge saw it
// when the call came: it reaches only that document's entries, and what it
// opens is kept only while that document is still the current one. A call
// of a document that is gone, however late it comes or its work ends, can
// neither use nor open anything.
//
// Entries are named by ids counted from 1 and never reused, so an id names
// one thing only. What the current document's entries were, once they are
// closed (the page closes one, the shell closes all of a kind), is
// remembered for its later calls: the last kClosedMemory ids, each with the
// kind of its entry, so that a call can be told that what it names was
// released, not that it never was. Any thread; releases run outside the
// table's lock.

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <typeindex>
#include <typeinfo>
#include <vector>

namespace corvane::ipc {

//! A document of the main frame, as numbered by next_document.
using DocumentId = std::uint64_t;

//! Something a document holds through the commands.
class PageResource {
public:
    virtual ~PageResource() = default;
    //! Its document is gone, or the page closed it: let go of what it holds
    //! (what the entry owns goes with the last reference to it).
    virtual void release() {}
};

//! How many closed entries of the current document the table remembers.
inline constexpr std::size_t kClosedMemory = 1024;

class PageResources {
public:
    //! The document the main frame now shows: everything of every other
    //! document is released, and only this one's calls open anything from now on.
    DocumentId next_document();
    //! The window is gone: everything is released and no document opens anything.
    void release_all() { (void)next_document(); }
    //! The document of the latest next_document.
    DocumentId current() const;

    //! Keeps `resource` for `document` under a new id; none when `document`
    //! is not the current one, and the resource is released then.
    std::optional<std::uint64_t> add(DocumentId document, std::shared_ptr<PageResource> resource);
    //! The entry `id` of `document`, when it is a T.
    template <class T>
    std::shared_ptr<T> find(DocumentId document, std::uint64_t id) const {
        return std::dynamic_pointer_cast<T>(find_any(document, id));
    }
    //! Takes the entry `id` of `document` out of the table, unreleased.
    std::shared_ptr<PageResource> take(DocumentId document, std::uint64_t id);
    //! Takes the entry out and releases it; false when `document` holds no `id`.
    bool close(DocumentId document, std::uint64_t id);
    //! Takes out and releases every entry for which `pick` holds.
    void close_if(const std::function<bool(const PageResource&)>& pick);
    //! Whether `id` names an entry of `document` that close or close_if took
    //! out, and that was a T: one of the last kClosedMemory closed while
    //! `document` is the current one. An entry taken out by take() or
    //! take_first() is forgotten, not closed.
    template <class T>
    bool was_closed(DocumentId document, std::uint64_t id) const {
        return closed_as(document, id, typeid(T));
    }
    //! Takes out, unreleased, the first entry of `document` for which `pick` holds.
    std::shared_ptr<PageResource> take_first(DocumentId document, const std::function<bool(const PageResource&)>& pick);

    //! How many entries for which `pick` holds are kept (all without one).
    std::size_t count(const std::function<bool(const PageResource&)>& pick = {}) const;
    //! The entry `id` of whatever document holds it, when it is a T (tests and diagnostics).
    template <class T>
    std::shared_ptr<T> find_in_any(std::uint64_t id) const {
        std::lock_guard lock(mutex_);
        const auto it = entries_.find(id);
        return it == entries_.end() ? nullptr : std::dynamic_pointer_cast<T>(it->second.resource);
    }

private:
    struct Entry {
        DocumentId document;
        std::shared_ptr<PageResource> resource;
    };
    struct Closed {
        DocumentId document;
        std::type_index kind;
    };
    std::shared_ptr<PageResource> find_any(DocumentId document, std::uint64_t id) const;
    bool closed_as(DocumentId document, std::uint64_t id, const std::type_info& kind) const;
    // Under mutex_.
    void remember_closed(DocumentId document, std::uint64_t id, const PageResource& resource);
    static void release(std::vector<std::shared_ptr<PageResource>> gone);

    mutable std::mutex mutex_;
    DocumentId current_ = 0;  // under mutex_
    std::uint64_t next_id_ = 1;
    std::map<std::uint64_t, Entry> entries_;
    std::map<std::uint64_t, Closed> closed_;  // under mutex_
    std::deque<std::uint64_t> closed_order_;  // under mutex_: the ids of closed_, oldest first
};

//! The process's table.
PageResources& page_resources();

}  // namespace corvane::ipc
