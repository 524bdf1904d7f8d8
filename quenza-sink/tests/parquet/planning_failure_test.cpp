// A batch whose planning runs out of memory, at each allocation that planning
// makes in turn. Its own program: it replaces the global operator new to make
// one allocation fail.

#include <gtest/gtest.h>

#include <new>

#include "failing_allocation.hpp"
#include "independent_reader.hpp"
#include "parquet/int64_column_writer.hpp"
#include "parquet/parquet_file_writer.hpp"
#include "quenza-test/temp_dir.hpp"

using namespace quenza;
using namespace quenza::sink;
using parquet::ParquetColumnType;
namespace fs = std::filesystem;

TEST(ParquetPlanning, ABatchWhosePlanningRunsOutOfMemoryHoldsUpNoOtherBatch) {
    // The batch planned before the failing one is still to be encoded, and one
    // is planned after it: neither may wait for the failed batch, and the
    // writer goes on as if that batch had never come.
    const auto fill = [](parquet::ColumnWriter& column, std::size_t, ParquetColumnType, std::size_t first,
                         std::size_t count) {
        for (std::size_t row = first; row < first + count; ++row)
            static_cast<parquet::Int64ColumnWriter&>(column).append(static_cast<std::int64_t>(row));
    };
    quenza::test_support::TempDir dir;
    std::vector<fs::path> files;
    for (std::size_t nth = 1;; ++nth) {
        SCOPED_TRACE("allocation " + std::to_string(nth));
        // Four rows a group: the failing batch closes and opens row groups.
        parquet::ParquetFileWriter writer(ParquetCompression{}, parquet::WriterOptions{.row_group_rows = 4}, dir.path);
        for (const char* name : {"a", "b", "c"}) writer.add_column(name, ParquetColumnType::Int64);
        auto before = writer.plan_batch(10);
        ASSERT_TRUE(before);
        bool threw = false;
        {
            quenza::test::FailingAllocation failing(nth);
            try {
                auto planned = writer.plan_batch(10);
                ASSERT_TRUE(planned);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            ASSERT_EQ(threw, failing.failed());
        }
        if (!threw) break;  // planning made fewer allocations than `nth`

        auto after = writer.plan_batch(10);
        ASSERT_TRUE(after);
        writer.encode(*before, fill);
        writer.encode(*after, fill);  // returns: no turn waits for the failed batch
        ASSERT_TRUE(writer.finish_batch(*before));
        ASSERT_TRUE(writer.finish_batch(*after));
        const fs::path file = dir.path / ("after-" + std::to_string(nth) + ".parquet");
        auto written = writer.write_file(file);
        ASSERT_TRUE(written) << written.error().message();
        files.push_back(file);
    }
    ASSERT_GT(files.size(), 1u);  // planning allocates, and more than once

    std::vector<test::ExpectedColumn> expected;
    for (const char* name : {"a", "b", "c"}) {
        test::ExpectedColumn& column = expected.emplace_back(test::ExpectedColumn{name, ParquetColumnType::Int64, {}});
        for (int batch = 0; batch < 2; ++batch)
            for (std::int64_t row = 0; row < 10; ++row) column.cells.push_back(row);
    }
    auto read = test::read_back(files);
    ASSERT_TRUE(read);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].filename().string());
        EXPECT_EQ(test::row_group_sizes((*read)[i]), (std::vector<std::uint64_t>{4, 4, 4, 4, 4}));
        test::expect_file((*read)[i], expected, "SNAPPY");
    }
}
