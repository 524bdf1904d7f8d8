#pragma once
// Runs the independent Parquet readers (DuckDB and hyparquet, through node) on
// files that our writer produced, and checks what they read against what the
// test expects.

#include <boost/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "parquet/parquet_metadata.hpp"

namespace quenza::test {

//! What both readers saw in one file (see read_parquet.mjs for the shape).
struct ReadBack {
    boost::json::object hyparquet;
    boost::json::object duckdb;
};

//! Reads the files with both readers. Adds a test failure (never a skip) and
//! returns nothing when node, the reader packages or the script are missing or
//! a reader refuses a file.
std::optional<std::vector<ReadBack>> read_back(const std::vector<std::filesystem::path>& files);

//! One expected entry of a column: null, or a value of the column's type.
using Cell = std::variant<std::monostate, bool, std::int64_t, double, std::string>;

struct ExpectedColumn {
    std::string name;
    sink::parquet::ParquetColumnType type;
    std::vector<Cell> cells;  //!< one per row
};

//! Checks schema, row count, codec of every column chunk, created_by, every
//! value and the statistics of every chunk, as both readers report them; and,
//! as hyparquet reads them, every page header (statistics, encoding), the
//! chunks' encodings and encoding_stats, and their column and offset indexes.
//! `codec` is the format's name ("SNAPPY", "UNCOMPRESSED", ...).
void expect_file(const ReadBack& read, const std::vector<ExpectedColumn>& columns, std::string_view codec);

//! Row counts of the row groups, as hyparquet reports them.
std::vector<std::uint64_t> row_group_sizes(const ReadBack& read);

}  // namespace quenza::test
