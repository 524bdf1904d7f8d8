// The registry of runs: subscribe, cancel, replace, forget.
#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "quenza-engine/run_registry.hpp"

namespace quenza::engine {
namespace {

using testing::describe;
using testing::drain;

// The run id serves as a tag to tell events apart: cancelled("one") is described as "cancelled job
// one".
ProgressEvent cancelled(std::string run) { return progress::Cancelled{"job", std::move(run)}; }

TEST(RunRegistry, UnknownRunHasNoChannelAndCannotBeCancelled) {
    RunRegistry registry;
    // With one run present, the lookups below fail by name and not because the registry is empty.
    registry.register_run("known");
    EXPECT_FALSE(registry.subscribe_progress("unknown"));
    EXPECT_FALSE(registry.cancel("unknown"));
    EXPECT_FALSE(registry.cancel("KNOWN"));  // exact comparison
}

TEST(RunRegistry, CancelSetsTheSharedFlagAndStaysSet) {
    RunRegistry registry;
    registry.register_run("r");
    CancelFlag flag = registry.cancel_flag("r");
    EXPECT_FALSE(flag->load());
    EXPECT_TRUE(registry.cancel("r"));
    // The answer tells whether the run is known, not whether the flag changed, so a repeated
    // cancel is true as well.
    EXPECT_TRUE(registry.cancel("r"));
    EXPECT_TRUE(flag->load());
    // Compares the handles, not the values: a lookup after the cancel still gives the object taken
    // before it.
    EXPECT_EQ(registry.cancel_flag("r"), flag);
}

TEST(RunRegistry, SubscriberSeesOnlyEventsSentAfterIt) {
    RunRegistry registry;
    registry.register_run("r");
    ProgressSender tx = registry.progress_sender("r");
    auto early = registry.subscribe_progress("r");
    tx.send(cancelled("one"));
    auto late = registry.subscribe_progress("r");
    tx.send(cancelled("two"));
    // Both receivers are read after both sends, so the difference comes only from the moment each
    // one subscribed.
    EXPECT_EQ(drain(*early), (std::vector<std::string>{"cancelled job one", "cancelled job two"}));
    EXPECT_EQ(drain(*late), (std::vector<std::string>{"cancelled job two"}));
}

TEST(RunRegistry, RegisteringAgainReplacesBothEntries) {
    RunRegistry registry;
    registry.register_run("r");
    auto old_rx = registry.subscribe_progress("r");
    CancelFlag old_flag = registry.cancel_flag("r");
    // Sets the old flag, so that the false read after the second registration can come only from a
    // new one.
    registry.cancel("r");

    registry.register_run("r");
    // The old channel had only the registry's sender: it is closed now.
    EXPECT_TRUE(old_rx->try_recv().is_closed());
    EXPECT_FALSE(registry.cancel_flag("r")->load());
    EXPECT_NE(registry.cancel_flag("r"), old_flag);
}

// Asking for the sender is enough to create the run. subscribe_progress() and cancel() do not
// create one, so here they find the entry made by the calls before them.
TEST(RunRegistry, GetOrCreateRegistersARunThatWasNeverRegistered) {
    RunRegistry registry;
    ProgressSender tx = registry.progress_sender("r");
    CancelFlag flag = registry.cancel_flag("r");
    auto rx = registry.subscribe_progress("r");
    ASSERT_TRUE(rx);
    tx.send(cancelled("r"));
    EXPECT_EQ(drain(*rx), (std::vector<std::string>{"cancelled job r"}));
    EXPECT_TRUE(registry.cancel("r"));
    EXPECT_TRUE(flag->load());
}

TEST(RunRegistry, AfterRemovalSubscribersDrainThenSeeTheClose) {
    RunRegistry registry;
    registry.register_run("r");
    auto rx = registry.subscribe_progress("r");
    {
        ProgressSender run_side = registry.progress_sender("r");
        run_side.send(cancelled("a"));
        run_side.send(cancelled("b"));
    }                                   // the run ended: only the registry's sender is left
    EXPECT_TRUE(registry.cancel("r"));  // still known, no effect
    EXPECT_EQ(describe(rx->try_recv().value()), "cancelled job a");
    EXPECT_TRUE(rx->try_recv().has_value());  // b
    EXPECT_TRUE(rx->try_recv().is_empty());   // the registry's sender keeps it open
    // This temporary sender is gone at the end of the statement, which leaves "c" buffered and
    // unread when the run is removed.
    registry.progress_sender("r").send(cancelled("c"));

    registry.remove("r");
    EXPECT_FALSE(registry.subscribe_progress("r"));
    EXPECT_FALSE(registry.cancel("r"));
    // recv() may block, but not here: first "c" is waiting, and after it the channel is closed
    // because remove() dropped the last sender.
    auto last = rx->recv();
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(describe(last.value()), "cancelled job c");
    EXPECT_TRUE(rx->recv().is_closed());
}

}  // namespace
}  // namespace quenza::engine
