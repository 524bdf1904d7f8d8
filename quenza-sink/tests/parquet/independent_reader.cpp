/*
 * Checks Parquet files by having two other implementations, hyparquet and DuckDB, decode them in a
 * node script. read_back runs the script and turns its JSON output into one ReadBack per file;
 * expect_file then compares both readers' views with the expected columns. Expected cells, bounds
 * and null counts are computed here and converted to the script's JSON form, so that both sides
 * can be compared as JSON values. hyparquet's view is checked down to single pages through
 * expect_pages, and DuckDB's chunk metadata is then held against it. Mismatches surface as gtest
 * failures, not as return values.
 */
#include "independent_reader.hpp"

// Boost.JSON, header-only: its implementation is compiled into this file.
#include <boost/json/src.hpp>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "../command_output.hpp"
#include "parquet/parquet_file_writer.hpp"

namespace quenza::test {
namespace fs = std::filesystem;

using sink::testing::shell_quoted;

// Starts node once for all files and receives the result through a temporary JSON file, which
// keeps it apart from whatever node prints. Each early return records a gtest failure first, so a
// caller that gets nullopt only has to stop.
std::optional<std::vector<ReadBack>> read_back(const std::vector<fs::path>& files) {
    const fs::path modules = QUENZA_NODE_TOOLS;
    const fs::path script = QUENZA_PARQUET_CHECKER;
    if (!fs::is_directory(modules / "hyparquet") || !fs::is_directory(modules / "@duckdb" / "node-api")) {
        ADD_FAILURE() << "The independent Parquet readers are not installed in " << modules
                      << "; `./dev test` installs them from tools/node (npm ci).";
        return std::nullopt;
    }
    // The process id keeps test programs that run in parallel apart, and the address of the
    // argument keeps apart calls that overlap within one process.
    const fs::path output =
        fs::temp_directory_path() / ("quenza-parquet-read-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(reinterpret_cast<std::uintptr_t>(&files)) + ".json");
    std::string command = "node " + shell_quoted(script.string()) + " " + shell_quoted(modules.string()) + " " +
                          shell_quoted(output.string());
    for (const fs::path& file : files) command += " " + shell_quoted(file.string());
    // Sends node's error output into the captured text as well, so the failure messages below can
    // show it.
    command += " 2>&1";

    const sink::testing::CommandOutput run = sink::testing::run_command(command);
    if (!run.started) {
        ADD_FAILURE() << "cannot start node: " << command;
        return std::nullopt;
    }
    const std::string& log = run.text;
    const int status = run.status;
    if (status != 0) {
        ADD_FAILURE() << "the independent readers failed (status " << status << "; is node installed?):\n" << log;
        fs::remove(output);
        return std::nullopt;
    }
    std::ifstream in(output);
    std::stringstream text;
    // A missing or empty output file leaves the text empty, which the parser rejects below.
    text << in.rdbuf();
    fs::remove(output);
    boost::system::error_code ec;
    boost::json::value parsed = boost::json::parse(text.str(), ec);
    // The error code is tested first, since a failed parse yields no array. Requiring as many
    // entries as files keeps a skipped file from going unnoticed.
    if (ec || !parsed.is_array() || parsed.as_array().size() != files.size()) {
        ADD_FAILURE() << "unreadable output from the independent readers: " << ec.message() << "\n" << log;
        return std::nullopt;
    }
    std::vector<ReadBack> reads;
    for (const auto& entry : parsed.as_array())
        reads.push_back(ReadBack{entry.at("hyparquet").as_object(), entry.at("duckdb").as_object()});
    return reads;
}

}  // namespace quenza::test

namespace quenza::test {
namespace {

using sink::parquet::ParquetColumnType;

// The storage type expected in hyparquet's schema leaf. A string column is just BYTE_ARRAY at this
// level; the annotations that mark it as text are compared separately in expect_file.
std::string_view physical_name(ParquetColumnType type) {
    switch (type) {
        case ParquetColumnType::Boolean: return "BOOLEAN";
        case ParquetColumnType::Int64: return "INT64";
        case ParquetColumnType::Float64: return "DOUBLE";
        case ParquetColumnType::Utf8: return "BYTE_ARRAY";
    }
    // Reached only by a value without a case above. The question mark equals no type name, so the
    // comparison fails instead of passing by accident.
    return "?";
}

// The SQL type DuckDB derives from the file, which for strings depends on the text annotation as
// well as on the storage type.
std::string_view duckdb_name(ParquetColumnType type) {
    switch (type) {
        case ParquetColumnType::Boolean: return "BOOLEAN";
        case ParquetColumnType::Int64: return "BIGINT";
        case ParquetColumnType::Float64: return "DOUBLE";
        case ParquetColumnType::Utf8: return "VARCHAR";
    }
    return "?";
}

// Wraps text as a JSON string so that a comparison also checks the kind of value: a null or a
// number in the reader's output never equals it.
boost::json::value js(std::string_view s) { return boost::json::string(s); }

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7f would be where char is signed.
std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The checker's JSON form of a cell.
boost::json::value to_json(const Cell& cell) {
    // The kind of value is kept in the result: integers go under "i" and doubles under "f", so the
    // integer 1 and the double 1.0 stay different.
    return std::visit(
        [](const auto& v) -> boost::json::value {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>) {
                return nullptr;
            } else if constexpr (std::is_same_v<T, bool>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                // Written as text because a JavaScript number is a double and would turn
                // 9007199254740993 into 9007199254740992.
                return boost::json::object{{"i", std::to_string(v)}};
            } else if constexpr (std::is_same_v<T, double>) {
                // NaN has many bit patterns; mapping them to one word leaves sign and payload out
                // of the comparison.
                if (std::isnan(v)) return boost::json::object{{"f", "nan"}};
                std::uint64_t bits;
                std::memcpy(&bits, &v, 8);
                char hex[17];
                // The bit pattern makes the comparison exact and keeps the zeros apart: 1.0
                // becomes 3ff0000000000000, 0.0 sixteen zeros and -0.0 8000000000000000. The
                // buffer holds 16 digits and the terminator.
                std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
                return boost::json::object{{"f", hex}};
            } else {
                return boost::json::string(v);
            }
        },
        cell);
}

// Values in the order statistics use: strings byte-wise, doubles numerically (-0.0 equals 0.0).
bool cell_less(const Cell& a, const Cell& b) {
    // Both cells must hold the same type, as std::get throws if b is not a string. The comparison
    // treats bytes as unsigned, so "z" (0x7a) sorts before a UTF-8 sequence starting with 0xc3.
    if (std::holds_alternative<std::string>(a))
        return std::string_view(std::get<std::string>(a)).compare(std::get<std::string>(b)) < 0;
    // For two cells of the same type, variant compares the values themselves; false sorts before
    // true.
    return a < b;
}

// Min and max of a slice's values, NaN left out; none when no value qualifies.
std::optional<std::pair<Cell, Cell>> typed_min_max(const std::vector<Cell>& cells, std::size_t begin, std::size_t end) {
    std::optional<Cell> min, max;
    for (std::size_t row = begin; row < end; ++row) {
        const Cell& c = cells[row];
        if (std::holds_alternative<std::monostate>(c)) continue;
        // A NaN has to go before the comparisons: with NaN first and 1.0 second, 1.0 < NaN is
        // false and NaN would stay the minimum.
        if (std::holds_alternative<double>(c) && std::isnan(std::get<double>(c))) continue;
        // The strict comparison keeps the first of equal values, so a slice of 0.0 and -0.0 yields
        // whichever came first; expected_min_max settles the sign afterwards.
        if (!min || cell_less(c, *min)) min = c;
        if (!max || cell_less(*max, c)) max = c;
    }
    // The first qualifying value sets both bounds, so testing one of them is enough.
    if (!min) return std::nullopt;
    return std::pair{*min, *max};
}

// Min and max of a slice as a correct writer records them: NaN left out,
// a zero minimum as -0.0 and a zero maximum as +0.0, strings byte-wise.
std::pair<boost::json::value, boost::json::value> expected_min_max(const std::vector<Cell>& cells, std::size_t begin,
                                                                   std::size_t end) {
    const auto bounds = typed_min_max(cells, begin, end);
    // Two JSON nulls stand for a slice without bounds, whether it is empty or holds only nulls and
    // NaN.
    if (!bounds) return {nullptr, nullptr};
    std::optional<Cell> min = bounds->first, max = bounds->second;
    // Comparing with 0.0 matches both zeros. The cells 0.0 and 3.5 therefore expect the minimum
    // 8000000000000000, the bits of -0.0, though no cell holds it.
    if (std::holds_alternative<double>(*min) && std::get<double>(*min) == 0.0) min = -0.0;
    if (std::holds_alternative<double>(*max) && std::get<double>(*max) == 0.0) max = 0.0;
    return {to_json(*min), to_json(*max)};
}

// Compares one column as a reader decoded it, cell by cell in JSON form. A null pointer means the
// reader has no such column. The size check returns from this function alone, so the caller goes
// on with its next column.
void expect_cells(std::string_view reader, const ExpectedColumn& column, const boost::json::value* actual) {
    if (!actual || !actual->is_array()) {
        ADD_FAILURE() << reader << " has no column " << column.name;
        return;
    }
    const auto& cells = actual->as_array();
    ASSERT_EQ(cells.size(), column.cells.size()) << reader << ", column " << column.name;
    // Stops after five differing rows, so one systematic error does not flood the log with a
    // message per row.
    int mismatches = 0;
    for (std::size_t row = 0; row < cells.size() && mismatches < 5; ++row) {
        const boost::json::value expected = to_json(column.cells[row]);
        if (cells[row] != expected) {
            ++mismatches;
            ADD_FAILURE() << reader << ", column " << column.name << ", row " << row << ": read "
                          << boost::json::serialize(cells[row]) << ", expected " << boost::json::serialize(expected);
        }
    }
}

// Counts over the half-open range [begin, end), which must lie within the cells; the callers cap
// end at the column's size.
std::size_t nulls_in(const std::vector<Cell>& cells, std::size_t begin, std::size_t end) {
    return static_cast<std::size_t>(std::count_if(
        cells.begin() + static_cast<std::ptrdiff_t>(begin), cells.begin() + static_cast<std::ptrdiff_t>(end),
        [](const Cell& c) { return std::holds_alternative<std::monostate>(c); }));
}

// The pages of one column chunk as hyparquet walked them: the dictionary page
// comes first and only once; each data page's header holds its statistics, the
// footer's encodings and encoding_stats sum the pages up, and the page index
// agrees with the headers.
void expect_pages(const boost::json::object& chunk, const std::vector<Cell>& cells, std::size_t first_row,
                  std::size_t group_rows, const std::string& where) {
    const auto& pages = chunk.at("pages").as_array();
    ASSERT_FALSE(pages.empty()) << where;
    // Only the first page decides this. A dictionary page further on fails the DATA_PAGE check in
    // the loop.
    const bool has_dictionary = pages[0].at("type") == js("DICTIONARY_PAGE");
    const std::uint64_t start = chunk.at("file_offset").to_number<std::uint64_t>();
    EXPECT_EQ(pages[0].at("offset").to_number<std::uint64_t>(), start) << where;
    if (has_dictionary) {
        EXPECT_EQ(chunk.at("dictionary_page_offset").to_number<std::uint64_t>(), start) << where;
        EXPECT_EQ(pages[0].at("encoding"), js("PLAIN")) << where;
        EXPECT_GT(pages[0].at("num_values").to_number<std::size_t>(), 0u) << where;
    } else {
        EXPECT_TRUE(chunk.at("dictionary_page_offset").is_null()) << where;
    }
    const std::size_t first_data = has_dictionary ? 1 : 0;
    // A dictionary without a data page must stop here, because the next check reads the first data
    // page.
    ASSERT_GT(pages.size(), first_data) << where;
    EXPECT_EQ(chunk.at("data_page_offset"), pages[first_data].at("offset")) << where;

    // Counts rows of the whole column, not of the row group, so it can index the cells directly.
    // It moves on by each page's value count, which includes nulls.
    std::size_t row = first_row;
    std::size_t plain_pages = 0, dictionary_pages = 0;
    boost::json::array locations;
    boost::json::array null_pages, mins, maxes, null_counts;
    bool every_page_bounded = true;
    // Both start true and are only ever cleared, so one page with values, or several with equal
    // bounds, leaves both true.
    bool ascending = true, descending = true;  // over the pages with values
    std::optional<std::pair<Cell, Cell>> previous;
    for (std::size_t p = first_data; p < pages.size(); ++p) {
        const auto& page = pages[p].as_object();
        const auto what = where + ", page " + std::to_string(p);
        EXPECT_EQ(page.at("type"), js("DATA_PAGE")) << what;
        const auto rows = page.at("num_values").to_number<std::size_t>();
        // Capped so that a header claiming too many values cannot lead past the cells; the row
        // total after the loop then differs from the group's.
        const std::size_t end = std::min(row + rows, cells.size());
        if (page.at("encoding") == js("RLE_DICTIONARY")) {
            EXPECT_TRUE(has_dictionary) << what;
            ++dictionary_pages;
        } else {
            EXPECT_EQ(page.at("encoding"), js("PLAIN")) << what;
            ++plain_pages;
        }
        const auto& stats = page.at("statistics");
        // Ends the checks of this chunk, since everything below reads from the statistics object.
        ASSERT_TRUE(stats.is_object()) << what << ": no statistics in the page header";
        const std::size_t nulls = nulls_in(cells, row, end);
        EXPECT_EQ(stats.at("null_count").to_number<std::size_t>(), nulls) << what;
        auto [min, max] = expected_min_max(cells, row, end);
        EXPECT_EQ(stats.at("min"), min) << what << ": min " << boost::json::serialize(stats.at("min"));
        EXPECT_EQ(stats.at("max"), max) << what << ": max " << boost::json::serialize(stats.at("max"));
        // No minimum although some cells are not null means these are all NaN. A page of null and
        // NaN has 1 null in 2 rows and clears the flag; a page of two nulls does not.
        if (min.is_null() && nulls < end - row) every_page_bounded = false;
        // Pages without bounds are skipped, so the next page with values is compared with the last
        // one that had some.
        if (const auto bounds = typed_min_max(cells, row, end)) {
            if (previous) {
                // Minimum and maximum must both move the same way. Pages 1 to 5 and 2 to 7 are
                // ascending; a third page 3 to 6 breaks that, as 6 is below 7, and descending was
                // already cleared by the second page.
                ascending = ascending && !cell_less(bounds->first, previous->first) &&
                            !cell_less(bounds->second, previous->second);
                descending = descending && !cell_less(previous->first, bounds->first) &&
                             !cell_less(previous->second, bounds->second);
            }
            previous = bounds;
        }
        // The offset index counts rows from the start of the row group: in a group starting at row
        // 1000, a page at row 1500 has first_row 500.
        locations.push_back(boost::json::object{
            {"offset", page.at("offset")}, {"size", page.at("size")}, {"first_row", row - first_row}});
        // A page of NaN alone is marked here too, but this list is not compared then, because such
        // a page also clears every_page_bounded.
        null_pages.push_back(min.is_null());
        // A page of nulls has empty bounds: hyparquet reads them as the empty text or no value.
        mins.push_back(min);
        maxes.push_back(max);
        null_counts.push_back(nulls);
        row = end;
    }
    // Catches missing or surplus rows, which the checks of the single pages would not show.
    EXPECT_EQ(row - first_row, group_rows) << where << ": the data pages' rows";

    boost::json::array encodings;
    // The dictionary page is itself PLAIN, so a chunk whose data pages all use the dictionary
    // still lists PLAIN. The comparison covers the order as well: PLAIN, RLE, RLE_DICTIONARY.
    if (has_dictionary || plain_pages > 0) encodings.push_back(js("PLAIN"));
    encodings.push_back(js("RLE"));
    if (dictionary_pages > 0) encodings.push_back(js("RLE_DICTIONARY"));
    EXPECT_EQ(chunk.at("encodings"), encodings) << where << ": " << boost::json::serialize(chunk.at("encodings"));
    boost::json::array encoding_stats;
    auto stat = [](std::string_view type, std::string_view encoding, std::size_t count) {
        return boost::json::object{{"page_type", js(type)}, {"encoding", js(encoding)}, {"count", count}};
    };
    // One entry per combination of page type and encoding that occurs; a count of zero must not
    // appear. A dictionary, three coded pages and two plain ones give three entries with the
    // counts 1, 2 and 3.
    if (has_dictionary) encoding_stats.push_back(stat("DICTIONARY_PAGE", "PLAIN", 1));
    if (plain_pages > 0) encoding_stats.push_back(stat("DATA_PAGE", "PLAIN", plain_pages));
    if (dictionary_pages > 0) encoding_stats.push_back(stat("DATA_PAGE", "RLE_DICTIONARY", dictionary_pages));
    EXPECT_EQ(chunk.at("encoding_stats"), encoding_stats)
        << where << ": " << boost::json::serialize(chunk.at("encoding_stats"));

    EXPECT_EQ(chunk.at("offset_index"), locations)
        << where << ": offset index " << boost::json::serialize(chunk.at("offset_index"));
    // A column index needs bounds for every page with values (a page of NaN alone has none).
    const auto& index = chunk.at("column_index");
    // One page without usable bounds rules out the index for the whole chunk, so its absence is
    // the expected result and nothing remains to compare.
    if (!every_page_bounded) {
        EXPECT_TRUE(index.is_null()) << where;
        return;
    }
    ASSERT_TRUE(index.is_object()) << where << ": no column index";
    EXPECT_EQ(index.at("null_pages"), null_pages) << where;
    // When both flags are still true, ascending wins because it is tested first.
    EXPECT_EQ(index.at("boundary_order"), js(ascending    ? "ASCENDING"
                                             : descending ? "DESCENDING"
                                                          : "UNORDERED"))
        << where;
    EXPECT_EQ(index.at("null_counts"), null_counts) << where;
    const auto& index_mins = index.at("min").as_array();
    const auto& index_maxes = index.at("max").as_array();
    // The loop below indexes the reader's minimums by data page, so a different count has to stop
    // here.
    ASSERT_EQ(index_mins.size(), mins.size()) << where;
    for (std::size_t p = 0; p < mins.size(); ++p) {
        if (null_pages[p].as_bool()) continue;
        EXPECT_EQ(index_mins[p], mins[p]) << where << ", column index of data page " << p;
        EXPECT_EQ(index_maxes[p], maxes[p]) << where << ", column index of data page " << p;
    }
}

}  // namespace

// Takes the sizes from hyparquet's footer data, in the order of the row groups in the file.
std::vector<std::uint64_t> row_group_sizes(const ReadBack& read) {
    std::vector<std::uint64_t> sizes;
    for (const auto& group : read.hyparquet.at("row_groups").as_array())
        sizes.push_back(group.at("num_rows").to_number<std::uint64_t>());
    return sizes;
}

// Works from the outside in: file totals, schema, each chunk with its pages, DuckDB's view of the
// same chunks, and finally every cell. An ASSERT guards the steps that index by position and
// leaves the function when it fails; an EXPECT records the mismatch and goes on.
void expect_file(const ReadBack& read, const std::vector<ExpectedColumn>& columns, std::string_view codec) {
    const auto& h = read.hyparquet;
    const auto& d = read.duckdb;
    // The first column stands for all. A column of another length shows up in expect_cells, which
    // compares the sizes.
    const std::size_t rows = columns.empty() ? 0 : columns.front().cells.size();
    const std::string_view created_by = sink::parquet::created_by();

    EXPECT_EQ(h.at("created_by"), js(created_by));
    EXPECT_EQ(d.at("created_by"), js(created_by));
    EXPECT_EQ(h.at("num_rows").to_number<std::uint64_t>(), rows);
    EXPECT_EQ(d.at("num_rows").to_number<std::uint64_t>(), rows);

    // Schema: the root, then one OPTIONAL leaf per column in the expected order.
    const auto& schema = h.at("schema").as_array();
    // Leaf i is read at schema[i + 1], behind the root, so the count must be right before the
    // loop.
    ASSERT_EQ(schema.size(), columns.size() + 1);
    EXPECT_EQ(schema[0].at("num_children").to_number<std::size_t>(), columns.size());
    const auto& described = d.at("columns_described").as_array();
    ASSERT_EQ(described.size(), columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const auto& leaf = schema[i + 1].as_object();
        const bool text = columns[i].type == ParquetColumnType::Utf8;
        EXPECT_EQ(leaf.at("name"), js(columns[i].name));
        EXPECT_EQ(leaf.at("type"), js(physical_name(columns[i].type))) << columns[i].name;
        EXPECT_EQ(leaf.at("repetition"), js("OPTIONAL")) << columns[i].name;
        // Text columns must carry both the newer and the older annotation; the other types must
        // carry neither.
        EXPECT_EQ(leaf.at("logical"), text ? boost::json::value("STRING") : nullptr) << columns[i].name;
        EXPECT_EQ(leaf.at("converted"), text ? boost::json::value("UTF8") : nullptr) << columns[i].name;
        // DuckDB's names ignore case, so it renames one of two names that differ only in case.
        const bool case_twin = std::any_of(columns.begin(), columns.end(), [&](const ExpectedColumn& other) {
            return &other != &columns[i] && lower(other.name) == lower(columns[i].name);
        });
        // With columns "Id" and "id" both names go unchecked here, but hyparquet's leaf names
        // above still cover them. The type is compared in either case.
        if (!case_twin) {
            EXPECT_EQ(described[i].at("name"), js(columns[i].name));
        }
        EXPECT_EQ(described[i].at("type"), js(duckdb_name(columns[i].type))) << columns[i].name;
    }

    // Every column chunk of every row group: codec, value count and statistics.
    const auto& groups = h.at("row_groups").as_array();
    // Row groups follow each other without gaps, so this running sum is where each group's slice
    // of the cells begins. Groups of 1000, 1000 and 500 rows start at 0, 1000 and 2000.
    std::size_t first_row = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        const std::size_t group_rows = groups[g].at("num_rows").to_number<std::size_t>();
        const auto& chunks = groups[g].at("columns").as_array();
        EXPECT_GT(group_rows, 0u);
        ASSERT_EQ(chunks.size(), columns.size()) << "row group " << g;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const auto& chunk = chunks[i].as_object();
            const auto where = "row group " + std::to_string(g) + ", column " + columns[i].name;
            EXPECT_EQ(chunk.at("path"), boost::json::value(boost::json::array({js(columns[i].name)}))) << where;
            EXPECT_EQ(chunk.at("codec"), js(codec)) << where;
            // Nulls count as values here, so each chunk has as many values as its group has rows.
            EXPECT_EQ(chunk.at("num_values").to_number<std::size_t>(), group_rows) << where;
            const auto& cells = columns[i].cells;
            const std::size_t end = std::min(first_row + group_rows, cells.size());
            const std::size_t nulls = nulls_in(cells, first_row, end);
            EXPECT_EQ(chunk.at("null_count").to_number<std::size_t>(), nulls) << where;
            auto [min, max] = expected_min_max(cells, first_row, end);
            EXPECT_EQ(chunk.at("min"), min) << where << ": min " << boost::json::serialize(chunk.at("min"));
            EXPECT_EQ(chunk.at("max"), max) << where << ": max " << boost::json::serialize(chunk.at("max"));
            // A failed ASSERT inside returns only from expect_pages, and the loop continues with
            // the next column.
            expect_pages(chunk, cells, first_row, group_rows, where);
        }
        first_row += group_rows;
    }
    EXPECT_EQ(first_row, rows);
    // DuckDB's parquet_metadata(): the same encodings, offsets and statistics.
    const auto& duck_chunks = d.at("chunks").as_array();
    // DuckDB lists the chunks row group by row group. With 3 columns, k = 7 is row group 2, column
    // 1. Without columns the expected count is 0, so the division below is never reached.
    ASSERT_EQ(duck_chunks.size(), groups.size() * columns.size());
    for (std::size_t k = 0; k < duck_chunks.size(); ++k) {
        const auto& duck = duck_chunks[k].as_object();
        const std::size_t column_idx = k % columns.size();
        const auto& chunk = groups[k / columns.size()].at("columns").at(column_idx).as_object();
        const auto where = boost::json::serialize(duck);
        EXPECT_EQ(duck.at("codec"), js(codec)) << where;
        std::string encodings;
        for (const auto& e : chunk.at("encodings").as_array())
            encodings += (encodings.empty() ? "" : ", ") + std::string(e.as_string());
        // DuckDB gives the encodings as one text, so hyparquet's list is joined the same way, for
        // example "PLAIN, RLE".
        EXPECT_EQ(duck.at("encodings"), js(encodings)) << where;
        // Held against hyparquet's values, so the two readers have to agree on the same footer.
        EXPECT_EQ(duck.at("null_count"), chunk.at("null_count")) << where;
        EXPECT_EQ(duck.at("dictionary_page_offset"), chunk.at("dictionary_page_offset")) << where;
        EXPECT_EQ(duck.at("data_page_offset"), chunk.at("data_page_offset")) << where;
        // DuckDB renders the bounds as text; integers and strings compare exactly.
        const auto as_text = [&](const boost::json::value& v) -> boost::json::value {
            if (v.is_null()) return nullptr;
            // Unwraps the digits: {"i": "42"} becomes "42", which is how DuckDB shows the bound.
            if (columns[column_idx].type == ParquetColumnType::Int64) return v.at("i");
            return v;
        };
        const ParquetColumnType type = columns[column_idx].type;
        // Doubles and booleans are left out because their form here, a bit pattern or a JSON
        // boolean, is not the text DuckDB shows.
        if (type == ParquetColumnType::Int64 || type == ParquetColumnType::Utf8) {
            EXPECT_EQ(duck.at("min"), as_text(chunk.at("min"))) << where;
            EXPECT_EQ(duck.at("max"), as_text(chunk.at("max"))) << where;
        }
    }

    // Every value, as both readers decode it.
    const auto& h_columns = h.at("columns").as_object();
    for (const ExpectedColumn& column : columns) expect_cells("hyparquet", column, h_columns.if_contains(column.name));
    if (const auto& error = d.at("read_error"); !error.is_null()) {
        // DuckDB decompresses no Hadoop-framed LZ4 at all; anything else is a fault of ours.
        const bool known =
            codec == "LZ4" &&
            std::string_view(error.as_string()).find("Unsupported compression codec \"LZ4\"") != std::string_view::npos;
        // When this error is accepted, DuckDB's cells are not compared and hyparquet alone
        // confirms the values.
        EXPECT_TRUE(known) << "DuckDB could not read the file: " << error.as_string();
    } else {
        const auto& d_columns = d.at("columns").as_array();
        ASSERT_EQ(d_columns.size(), columns.size());
        // Goes by position, not by name, because DuckDB may have renamed a column.
        for (std::size_t i = 0; i < columns.size(); ++i) expect_cells("duckdb", columns[i], &d_columns[i]);
    }
}

}  // namespace quenza::test
