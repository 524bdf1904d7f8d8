// The lookup table the generator computes: every path has a slot of its own.

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvane-bundle/path_table.hpp"
#include "embed_support.hpp"

namespace corvane::bundle::embed {
namespace {

// The number in each name keeps the paths distinct, as build_path_table requires. For n = 3 they
// are "/assets/chunk-0.js", "/assets/chunk-1.js.map" and "/img/2".
std::vector<std::string> sample_paths(std::size_t n) {
    // Near-identical names, as bundlers produce them.
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < n; ++i) {
        switch (i % 3) {
            case 0: paths.push_back("/assets/chunk-" + std::to_string(i) + ".js"); break;
            case 1: paths.push_back("/assets/chunk-" + std::to_string(i) + ".js.map"); break;
            default: paths.push_back("/img/" + std::to_string(i)); break;
        }
    }
    return paths;
}

// Gives the built table the form that WebBundle::find passes to candidate_index, so the tests use
// the same lookup.
PathTableView view_of(const PathTable& table) {
    return PathTableView{table.bucket_seed, table.displacements, table.slots};
}

TEST(bundle_path_table, EveryPathLandsOnItsOwnIndex) {
    // The sizes run from one bucket with 2 slots (n = 1) to 1250 buckets with 6251 slots (n =
    // 5000).
    for (std::size_t n : {1u, 2u, 3u, 7u, 64u, 1000u, 5000u}) {
        SCOPED_TRACE(n);
        const std::vector<std::string> paths = sample_paths(n);
        auto table = build_path_table(paths);
        ASSERT_TRUE(table.ok()) << table.error();
        ASSERT_GE(table->slots.size(), n);

        std::multiset<std::int32_t> used(table->slots.begin(), table->slots.end());
        // Erasing by key removes every free-slot mark at once. For n = 7 there are 9 slots, so two
        // go and seven indices remain.
        used.erase(-1);
        ASSERT_EQ(used.size(), n);
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(used.count(static_cast<std::int32_t>(i)), 1u);
            EXPECT_EQ(candidate_index(view_of(*table), paths[i]), static_cast<std::int32_t>(i)) << paths[i];
        }
    }
}

TEST(bundle_path_table, RepeatedPathIsAnError) {
    // The twins are kept apart because the check sorts first. Equal paths hash alike under every
    // displacement, so no table could separate them.
    const std::vector<std::string> paths = {"/a.js", "/b.js", "/a.js"};
    auto table = build_path_table(paths);
    ASSERT_FALSE(table.ok());
    EXPECT_NE(table.error().find("/a.js"), std::string::npos);
}

TEST(bundle_path_table, EmptyTableHasNoCandidates) {
    auto table = build_path_table({});
    ASSERT_TRUE(table.ok());
    EXPECT_EQ(candidate_index(view_of(*table), ""), -1);
    EXPECT_EQ(candidate_index(view_of(*table), "/index.html"), -1);
}

}  // namespace
}  // namespace corvane::bundle::embed
