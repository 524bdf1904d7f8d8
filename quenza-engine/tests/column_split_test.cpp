// How an entity's columns are shared out between the threads that fill them.

#include <gtest/gtest.h>

#include <vector>

#include "entity_rows.hpp"

namespace quenza::engine::detail {
namespace {

using Sets = std::vector<std::vector<std::size_t>>;

TEST(ColumnSplit, SharesCostEvenlyCostliestFirstAndKeepsRepeatedNamesTogether) {
    struct Case {
        const char* what;
        std::vector<double> cost;
        // Columns with the same slot share a name and must land in the same part, since the order
        // among them matters.
        std::vector<std::size_t> slot_of_column;
        std::size_t parts;
        Sets expected;
    };
    // For costs 4, 3, 3, 2 in three parts, column 3 joins column 1 for a sum of 5, so that part
    // comes first, before 4 and 3. Columns 0 and 2 of the repeated name weigh 2 together against
    // 1.
    const Case cases[] = {
        {"one costly column against the rest", {5, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5}, 2, {{0}, {1, 2, 3, 4, 5}}},
        {"three parts", {4, 3, 3, 2}, {0, 1, 2, 3}, 3, {{1, 3}, {0}, {2}}},
        {"a repeated name stays in one part, in order", {1, 1, 1}, {0, 1, 0}, 2, {{0, 2}, {1}}},
        {"no more parts than names", {1, 1}, {0, 1}, 8, {{0}, {1}}},
        {"one part", {1, 2, 3}, {0, 1, 2}, 1, {{0, 1, 2}}},
        {"nothing measured: no split", {0, 0, 0}, {0, 1, 2}, 3, {{0, 1, 2}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(split_columns(c.cost, c.slot_of_column, c.parts), c.expected);
    }
}

}  // namespace
}  // namespace quenza::engine::detail
