// The table of what the page's documents hold: a document's entries go when
// the next document comes, and a document that is gone, however late its
// call, neither reaches nor keeps anything.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "corvane-ipc/page_resources.hpp"

namespace corvane::ipc {
namespace {

// Counts its releases.
struct Counted final : PageResource {
    std::atomic<int> releases{0};
    void release() override { releases.fetch_add(1); }
};

TEST(PageResources, TheNextDocumentReleasesEverythingOfTheOnesBefore) {
    PageResources table;
    const DocumentId first = table.next_document();
    std::vector<std::shared_ptr<Counted>> held;
    std::vector<std::uint64_t> ids;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_shared<Counted>());
        ids.push_back(table.add(first, held.back()).value());
    }
    EXPECT_EQ(table.count(), 3u);
    EXPECT_EQ(table.find<Counted>(first, ids[1]), held[1]);
    for (const auto& r : held) EXPECT_EQ(r->releases.load(), 0);

    const DocumentId second = table.next_document();
    EXPECT_NE(second, first);
    EXPECT_EQ(table.current(), second);
    EXPECT_EQ(table.count(), 0u);
    for (const auto& r : held) EXPECT_EQ(r->releases.load(), 1);
    EXPECT_EQ(table.find<Counted>(first, ids[1]), nullptr);

    // Ids go on counting: none of the document before names a new entry.
    const auto next = table.add(second, std::make_shared<Counted>()).value();
    EXPECT_GT(next, ids.back());
    table.release_all();
    EXPECT_EQ(table.count(), 0u);
    EXPECT_FALSE(table.add(second, std::make_shared<Counted>()));
}

TEST(PageResources, AnEntryAnswersOnlyItsOwnDocument) {
    PageResources table;
    const DocumentId gone = table.next_document();
    const DocumentId now = table.next_document();
    auto mine = std::make_shared<Counted>();
    const auto id = table.add(now, mine).value();
    // A late call of the document before names an id of the current one.
    EXPECT_EQ(table.find<Counted>(gone, id), nullptr);
    EXPECT_EQ(table.take(gone, id), nullptr);
    EXPECT_FALSE(table.close(gone, id));
    EXPECT_EQ(mine->releases.load(), 0);
    EXPECT_EQ(table.find<Counted>(now, id), mine);
    EXPECT_TRUE(table.close(now, id));
    EXPECT_EQ(mine->releases.load(), 1);
    EXPECT_FALSE(table.close(now, id));
}

TEST(PageResources, WhatAGoneDocumentOpensIsReleasedAtOnce) {
    PageResources table;
    const DocumentId gone = table.next_document();
    table.next_document();
    auto late = std::make_shared<Counted>();
    EXPECT_FALSE(table.add(gone, late));
    EXPECT_EQ(late->releases.load(), 1);
    EXPECT_EQ(table.count(), 0u);
}

// The commit and a document's calls meet from different threads: whatever
// the document opened, before the commit or while it happened, is released
// exactly once, and nothing of it is left for the next document.
TEST(PageResources, NothingADocumentOpensOutlivesItsEndWhateverTheTiming) {
    for (int round = 0; round < 50; ++round) {
        PageResources table;
        const DocumentId document = table.next_document();
        std::vector<std::shared_ptr<Counted>> opened;
        std::atomic<bool> started{false};
        std::thread calls([&] {
            for (;;) {
                auto r = std::make_shared<Counted>();
                opened.push_back(r);
                started.store(true);
                if (!table.add(document, r)) return;  // refused: the document is gone
            }
        });
        while (!started.load()) std::this_thread::yield();
        table.next_document();
        calls.join();
        EXPECT_EQ(table.count(), 0u);
        for (const auto& r : opened) ASSERT_EQ(r->releases.load(), 1) << "round " << round;
    }
}

TEST(PageResources, ClosesByKindAndTakesByWhatAnEntryIs) {
    struct Other final : PageResource {};
    PageResources table;
    const DocumentId document = table.next_document();
    auto counted = std::make_shared<Counted>();
    table.add(document, counted);
    table.add(document, std::make_shared<Other>());
    table.add(document, std::make_shared<Other>());
    const auto is_other = [](const PageResource& r) { return dynamic_cast<const Other*>(&r) != nullptr; };
    EXPECT_EQ(table.count(is_other), 2u);
    EXPECT_NE(table.take_first(document, is_other), nullptr);
    EXPECT_EQ(table.count(is_other), 1u);
    table.close_if([](const PageResource& r) { return dynamic_cast<const Counted*>(&r) != nullptr; });
    EXPECT_EQ(counted->releases.load(), 1);
    EXPECT_EQ(table.count(), 1u);
}

// What the page or the shell closed is remembered for the document's later
// calls, by id and kind; what was taken out, what another document or a
// document before held, and the oldest beyond the memory's bound are not.
TEST(PageResources, WhatWasClosedIsRememberedForTheDocument) {
    struct Other final : PageResource {};
    PageResources table;
    const DocumentId document = table.next_document();
    const auto closed = table.add(document, std::make_shared<Counted>()).value();
    const auto shut = table.add(document, std::make_shared<Counted>()).value();
    const auto taken = table.add(document, std::make_shared<Counted>()).value();
    const auto open = table.add(document, std::make_shared<Other>()).value();
    EXPECT_TRUE(table.close(document, closed));
    table.close_if([&](const PageResource& r) { return dynamic_cast<const Counted*>(&r) != nullptr; });
    EXPECT_EQ(table.count(), 1u);
    (void)table.take(document, open);
    EXPECT_FALSE(table.close(document, taken));  // close_if had it

    EXPECT_TRUE(table.was_closed<Counted>(document, closed));
    EXPECT_TRUE(table.was_closed<Counted>(document, shut));
    EXPECT_TRUE(table.was_closed<Counted>(document, taken));
    EXPECT_FALSE(table.was_closed<Other>(document, closed));  // an id names one kind of thing
    EXPECT_FALSE(table.was_closed<Other>(document, open));    // taken out, not closed
    EXPECT_FALSE(table.was_closed<Counted>(document, open + 1));
    EXPECT_FALSE(table.was_closed<Counted>(document + 1, closed));

    // The memory is bounded: the oldest closed ids go first.
    std::vector<std::uint64_t> ids;
    for (std::size_t i = 0; i < kClosedMemory; ++i) {
        ids.push_back(table.add(document, std::make_shared<Counted>()).value());
        EXPECT_TRUE(table.close(document, ids.back()));
    }
    EXPECT_FALSE(table.was_closed<Counted>(document, closed));
    EXPECT_FALSE(table.was_closed<Counted>(document, taken));
    EXPECT_TRUE(table.was_closed<Counted>(document, ids.front()));
    EXPECT_TRUE(table.was_closed<Counted>(document, ids.back()));

    // The next document knows nothing of what the one before closed.
    const DocumentId next = table.next_document();
    EXPECT_FALSE(table.was_closed<Counted>(document, ids.back()));
    EXPECT_FALSE(table.was_closed<Counted>(next, ids.back()));
}

}  // namespace
}  // namespace corvane::ipc
