// The Parquet sink, checked end to end: every file is read back by DuckDB and
// hyparquet, which must agree with what the test expects (schema, rows, every
// value, codec and statistics of every column chunk).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <limits>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "independent_reader.hpp"
#include "parquet/parquet_file_writer.hpp"
#include "parquet/parquet_sink_options.hpp"
#include "parquet/int64_column_writer.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/factory.hpp"
#include "quenza-test/temp_dir.hpp"

using namespace quenza;
using namespace quenza::sink;
using parquet::ParquetColumnType;
using quenza::test::Cell;
using quenza::test::ExpectedColumn;
using V = quenza::json::Value;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Expected for an absent key, for a value that does not convert to the column's type, and for an
// explicit null outside text columns. In a text column an explicit null is written as the empty
// string instead, as the "null_first" case below shows.
const Cell kNull = std::monostate{};

using TempDir = quenza::test_support::TempDir;

// Values are matched to keys by position, and std::copy checks no bounds, so a row must not hold
// more values than there are keys. All rows of a batch share the one key list; tests that need
// rows with different keys write several batches.
RecordBatch batch_of(std::vector<std::string> keys, const std::vector<std::vector<V>>& rows) {
    RecordBatch batch(std::make_shared<const RecordKeys>(std::move(keys)), rows.size());
    for (const auto& values : rows) {
        auto row = batch.append_row();
        std::copy(values.begin(), values.end(), row.begin());
    }
    return batch;
}

// Leaves file_name_pattern and parquet_compression unset. Without a pattern, the file of entity
// "x" is found at "x.parquet" in the output directory, which most tests here rely on.
SinkConfig parquet_config(const fs::path& dir) {
    SinkConfig config;
    config.sink_type = SinkType::Parquet;
    config.output_directory = dir.string();
    return config;
}

// Goes straight to make_parquet_sink so that a test can choose page, dictionary and row group
// limits. The sink comes back uninitialized: callers run initialize before the first batch, since
// that is what creates a missing output directory.
std::unique_ptr<Sink> make_sink(const fs::path& dir, parquet::WriterOptions options = {},
                                ParquetCompression compression = {}) {
    return make_parquet_sink(dir, parquet_config(dir), compression, options);
}

void write(Sink& sink, std::string_view entity, RecordBatch batch) {
    // Read before the call, because the batch is moved into the sink and its size may not be asked
    // for afterwards.
    const std::size_t rows = batch.size();
    auto result = sink.write_batch(entity, std::move(batch));
    // A failed ASSERT leaves only this helper, so the calling test goes on; the return here also
    // keeps the next line from reading a result that holds an error.
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->records_written, rows);
}

void finalize_ok(Sink& sink) {
    auto done = sink.finalize();
    ASSERT_TRUE(done.ok()) << done.error().message();
}

// Gives the raw bytes, so that two writes of one file can be compared exactly. A file that cannot
// be opened reads as an empty string.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

// ---- types and conversions ----------------------------------------------------

TEST(ParquetTypes, FirstValueDecidesTheTypeAndLaterValuesConvert) {
    // Each case is one key; its values arrive one per batch, so "first" means the
    // first batch that holds the key. Rows past a case's values lack the key: null.
    struct Case {
        std::string key;
        std::vector<V> values;
        ParquetColumnType type;
        // One cell per entry of `values`; the rows that only longer cases reach are added as nulls
        // further down.
        std::vector<Cell> expected;
    };
    // A double has 53 significant bits, so integers this large are rounded when they go into a
    // Float64 column: 2^64 - 1 reads back as 2^64 (18446744073709551616) and 2^63 + 1 as 2^63
    // (9223372036854775808).
    const std::uint64_t big = std::uint64_t{1} << 63;  // just above the signed range
    const std::vector<Case> cases = {
        {"bool_then_text",
         {V::boolean(true), V::string("yes"), V::boolean(false)},
         ParquetColumnType::Boolean,
         {true, kNull, false}},
        {"bool_then_number",
         {V::boolean(false), V::u64(1), V::f64(0.0)},
         ParquetColumnType::Boolean,
         {false, kNull, kNull}},
        {"int_then_float", {V::u64(7), V::f64(2.5)}, ParquetColumnType::Int64, {std::int64_t{7}, kNull}},
        {"int_then_unsigned_above_range",
         {V::i64(-1), V::u64(big), V::u64(static_cast<std::uint64_t>(kI64Max))},
         ParquetColumnType::Int64,
         {std::int64_t{-1}, kNull, kI64Max}},
        {"int_then_text_and_bool",
         {V::u64(1), V::string("2"), V::boolean(true), V::null()},
         ParquetColumnType::Int64,
         {std::int64_t{1}, kNull, kNull, kNull}},
        {"float_then_int", {V::f64(2.5), V::u64(7), V::i64(-3)}, ParquetColumnType::Float64, {2.5, 7.0, -3.0}},
        {"whole_float", {V::f64(3.0), V::string("x")}, ParquetColumnType::Float64, {3.0, kNull}},
        {"unsigned_above_range_first",
         {V::u64(std::numeric_limits<std::uint64_t>::max()), V::u64(big + 1)},
         ParquetColumnType::Float64,
         {18446744073709551616.0, 9223372036854775808.0}},
        {"null_first", {V::null(), V::u64(42), V::null()}, ParquetColumnType::Utf8, {"", "42", ""}},
        {"text_then_anything",
         {V::string("x"), V::boolean(true), V::u64(3), V::i64(-4), V::f64(1.5), V::f64(2.0),
          V::array({V::u64(1), V::u64(2)}),
          V::object({{"b", V::u64(1)}, {"a", V::array({V::boolean(false), V::null(), V::string("q\"")})}})},
         ParquetColumnType::Utf8,
         {"x", "true", "3", "-4", "1.5", "2.0", "[1,2]", R"({"b":1,"a":[false,null,"q\""]})"}},
        {"array_first", {V::array({}), V::object({})}, ParquetColumnType::Utf8, {"[]", "{}"}},
    };

    TempDir dir;
    auto sink = make_sink(dir.path);
    ASSERT_TRUE(sink->initialize().ok());
    std::size_t rows = 0;
    // The longest case decides the number of batches: "text_then_anything" has eight values, so
    // eight batches of one row each are written.
    for (const Case& c : cases) rows = std::max(rows, c.values.size());
    for (std::size_t row = 0; row < rows; ++row) {
        std::vector<std::string> keys;
        std::vector<V> values;
        for (const Case& c : cases) {
            // A case that has run out of values leaves its key out of the batch rather than
            // sending a null, which a text column would store as "". "array_first" thus appears in
            // batches 0 and 1 only, and its rows 2 to 7 are null.
            if (row >= c.values.size()) continue;
            keys.push_back(c.key);
            values.push_back(c.values[row]);
        }
        write(*sink, "types", batch_of(keys, {values}));
    }
    finalize_ok(*sink);

    std::vector<ExpectedColumn> expected;
    for (const Case& c : cases) {
        ExpectedColumn column{c.key, c.type, c.expected};
        // Every column has a cell for every row of the file, so the shorter cases are filled up
        // with nulls for the batches that lacked their key.
        column.cells.resize(rows, kNull);
        expected.push_back(std::move(column));
    }
    // The file holds its columns in byte order of their names, while the cases are listed by
    // topic. std::string compares characters as unsigned bytes, which gives the same order.
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.name < b.name; });
    auto read = test::read_back({dir.path / "types.parquet"});
    ASSERT_TRUE(read);
    test::expect_file((*read)[0], expected, "SNAPPY");
}

TEST(ParquetTypes, ColumnsAreTheUnionOfKeysInByteOrder) {
    // Two entities of one name with different keys share a file; keys are byte-sorted.
    TempDir dir;
    auto sink = make_sink(dir.path);
    ASSERT_TRUE(sink->initialize().ok());
    write(*sink, "people", batch_of({"id", "name"}, {{V::u64(1), V::string("a")}}));
    // "email" is new here and "name" is missing, so the file has to fill "email" with a null for
    // the earlier row and "name" with nulls for these two.
    write(*sink, "people", batch_of({"id", "email"}, {{V::u64(2), V::string("x")}, {V::u64(3), V::string("y")}}));
    // Each value is its key's position in this batch, so a value that landed in a neighbouring
    // column would show. In byte order the upper case letters come before '_' (0x5F), then lower
    // case, and "é" last, since its first byte is 0xC3.
    write(*sink, "order",
          batch_of({"id2", "id", "Zeta", "ID", "é", "_"},
                   {{V::u64(1), V::u64(2), V::u64(3), V::u64(4), V::u64(5), V::u64(6)}}));
    finalize_ok(*sink);

    auto read = test::read_back({dir.path / "people.parquet", dir.path / "order.parquet"});
    ASSERT_TRUE(read);
    test::expect_file((*read)[0],
                      {{"email", ParquetColumnType::Utf8, {kNull, "x", "y"}},
                       {"id", ParquetColumnType::Int64, {std::int64_t{1}, std::int64_t{2}, std::int64_t{3}}},
                       {"name", ParquetColumnType::Utf8, {"a", kNull, kNull}}},
                      "SNAPPY");
    test::expect_file((*read)[1],
                      {{"ID", ParquetColumnType::Int64, {std::int64_t{4}}},
                       {"Zeta", ParquetColumnType::Int64, {std::int64_t{3}}},
                       {"_", ParquetColumnType::Int64, {std::int64_t{6}}},
                       {"id", ParquetColumnType::Int64, {std::int64_t{2}}},
                       {"id2", ParquetColumnType::Int64, {std::int64_t{1}}},
                       {"é", ParquetColumnType::Int64, {std::int64_t{5}}}},
                      "SNAPPY");
}

// ---- values at the edges, and their statistics ----------------------------------

TEST(ParquetValues, ExtremesRoundTripExactlyWithCorrectStatistics) {
    // The smallest positive double. Together with its negative it shows whether values next to
    // zero are kept apart from zero, both in the data and in the bounds.
    const double subnormal = std::numeric_limits<double>::denorm_min();
    const double max = std::numeric_limits<double>::max();
    // Inputs stand beside the cells expected from them, because the two can differ: the text
    // "zero" in the `zeros` column does not convert and reads back as null.
    struct Row {
        V integer, real, zeros, nans, text;
        Cell e_integer, e_real, e_zeros, e_nans, e_text;
    };
    // The order of the rows matters, since every three of them form a row group with statistics of
    // its own. `nans` never has an ordinary number, `zeros` has both signs of zero in each group,
    // and the last group of `real` mixes a NaN with the single number -max.
    const std::vector<Row> rows = {
        {V::i64(kI64Min), V::f64(-0.0), V::f64(0.0), V::f64(kNaN), V::string("z"),  //
         kI64Min, -0.0, 0.0, kNaN, "z"},
        {V::u64(static_cast<std::uint64_t>(kI64Max)), V::f64(subnormal), V::f64(-0.0), V::f64(kNaN),
         V::string("\xc3\xa9t\xc3\xa9"),  //
         kI64Max, subnormal, -0.0, kNaN, "\xc3\xa9t\xc3\xa9"},
        {V::i64(-1), V::f64(-subnormal), V::f64(0.0), V::null(), V::string(""),  //
         std::int64_t{-1}, -subnormal, 0.0, kNull, ""},
        {V::u64(0), V::f64(kInf), V::string("zero"), V::f64(kNaN), V::string("\xe6\x97\xa5\xe6\x9c\xac"),  //
         std::int64_t{0}, kInf, kNull, kNaN, "\xe6\x97\xa5\xe6\x9c\xac"},
        {V::i64(-2), V::f64(-kInf), V::f64(-0.0), V::f64(kNaN), V::string("\xf0\x9f\x98\x80 emoji"),  //
         std::int64_t{-2}, -kInf, -0.0, kNaN, "\xf0\x9f\x98\x80 emoji"},
        {V::u64(1), V::f64(max), V::f64(0.0), V::f64(kNaN), V::string("A\tb\nc\\\"\x01"),  //
         std::int64_t{1}, max, 0.0, kNaN, "A\tb\nc\\\"\x01"},
        {V::u64(2), V::f64(-max), V::f64(0.0), V::f64(kNaN), V::string("a"),  //
         std::int64_t{2}, -max, 0.0, kNaN, "a"},
        {V::u64(3), V::f64(kNaN), V::f64(-0.0), V::f64(kNaN), V::string("\x7f"),  //
         std::int64_t{3}, kNaN, -0.0, kNaN, "\x7f"},
    };
    TempDir dir;
    // Row groups of 3 rows: each chunk has its own statistics to check.
    auto sink = make_sink(dir.path, parquet::WriterOptions{.row_group_rows = 3});
    ASSERT_TRUE(sink->initialize().ok());
    std::vector<std::vector<V>> values;
    // Listed in file order, which is byte order of the names, not in the order of the batch's
    // keys. The indexes in the loop below follow this list.
    std::vector<ExpectedColumn> expected = {{"integer", ParquetColumnType::Int64, {}},
                                            {"nans", ParquetColumnType::Float64, {}},
                                            {"real", ParquetColumnType::Float64, {}},
                                            {"text", ParquetColumnType::Utf8, {}},
                                            {"zeros", ParquetColumnType::Float64, {}}};
    for (const Row& r : rows) {
        // Has to follow the key order passed to batch_of after the loop, where "nans" is fourth;
        // in `expected` the same column is at index 1.
        values.push_back({r.integer, r.real, r.zeros, r.nans, r.text});
        expected[0].cells.push_back(r.e_integer);
        expected[1].cells.push_back(r.e_nans);
        expected[2].cells.push_back(r.e_real);
        expected[3].cells.push_back(r.e_text);
        expected[4].cells.push_back(r.e_zeros);
    }
    write(*sink, "edges", batch_of({"integer", "real", "zeros", "nans", "text"}, values));
    finalize_ok(*sink);

    auto read = test::read_back({dir.path / "edges.parquet"});
    ASSERT_TRUE(read);
    // Eight rows in groups of three: two full groups and a last one of two rows, closed by
    // finalize.
    EXPECT_EQ(test::row_group_sizes((*read)[0]), (std::vector<std::uint64_t>{3, 3, 2}));
    test::expect_file((*read)[0], expected, "SNAPPY");
}

TEST(ParquetValues, BooleansAndNullsAcrossBitPackingBoundaries) {
    // Small pages put partial bytes and level runs at page ends too.
    struct Case {
        // 1, 7, 8 and 9 rows lie around the end of the first byte of packed bits. With 1000 rows,
        // pages of 13 end inside a byte (8 + 5 bits), pages of 64 end on one, and 1 << 17 (131072)
        // leaves everything in a single page.
        std::size_t rows;
        std::size_t page_rows;
    } cases[] = {{1, 64}, {7, 64}, {8, 64}, {9, 64}, {1000, 64}, {1000, 13}, {1000, 1 << 17}};

    TempDir dir;
    std::vector<fs::path> files;
    std::vector<std::vector<ExpectedColumn>> expected;
    for (const Case& c : cases) {
        // Each case writes the same entity, and so the same file name, which is why each gets a
        // directory of its own. The directory's name also labels failures when the files are
        // checked.
        const fs::path sub = dir.path / ("rows" + std::to_string(c.rows) + "-page" + std::to_string(c.page_rows));
        auto sink = make_sink(sub, parquet::WriterOptions{.page_rows = c.page_rows});
        ASSERT_TRUE(sink->initialize().ok());
        std::vector<std::vector<V>> rows;
        std::vector<ExpectedColumn> columns = {{"flag", ParquetColumnType::Boolean, {}},   // never null
                                               {"gappy", ParquetColumnType::Boolean, {}},  // runs and scattered nulls
                                               {"mostly", ParquetColumnType::Int64, {}},   // long null runs
                                               {"scattered", ParquetColumnType::Int64, {}}};  // single nulls
        // A fixed seed makes every run write the same flags. The unsigned arithmetic wraps by
        // definition, and bit 16 is used because the lowest bit of such a generator merely
        // alternates.
        std::uint32_t lcg = 12345;
        for (std::size_t i = 0; i < c.rows; ++i) {
            lcg = lcg * 1103515245u + 12345u;
            const bool flag = (lcg >> 16) & 1;
            // Nulls in rows 20 to 39 of every 60, plus each seventh row starting at 3, so that
            // long runs of nulls and single ones follow each other in one column.
            const bool gap = (i / 20) % 3 == 1 || i % 7 == 3;
            // Values in rows 111 to 147 of every 148, nulls elsewhere. Row 0 is forced to hold a
            // value because the first value decides the type: a leading null would turn this Int64
            // column into text.
            const bool present = i == 0 || (i / 37) % 4 == 3;
            const bool hole = i % 9 == 4;
            // The nulls come about in two ways: "mostly" receives explicit nulls, while "gappy"
            // and "scattered" receive a value that does not convert, a text in a Boolean column
            // and 0.5 in an Int64 column.
            rows.push_back({V::boolean(flag), gap ? V::string("n/a") : V::boolean(i % 3 == 0),
                            present ? V::u64(i) : V::null(),
                            hole ? V::f64(0.5) : V::i64(-static_cast<std::int64_t>(i))});
            columns[0].cells.push_back(flag);
            columns[1].cells.push_back(gap ? kNull : Cell(i % 3 == 0));
            columns[2].cells.push_back(present ? Cell(static_cast<std::int64_t>(i)) : kNull);
            columns[3].cells.push_back(hole ? kNull : Cell(-static_cast<std::int64_t>(i)));
        }
        // Batches of 100, so pages and batches end at different rows.
        for (std::size_t first = 0; first < rows.size(); first += 100) {
            // The last part may be shorter than 100 rows, as with 1, 7, 8 or 9 rows in all, hence
            // the std::min.
            std::vector<std::vector<V>> part(
                rows.begin() + static_cast<std::ptrdiff_t>(first),
                rows.begin() + static_cast<std::ptrdiff_t>(std::min(first + 100, rows.size())));
            write(*sink, "levels", batch_of({"flag", "gappy", "mostly", "scattered"}, part));
        }
        finalize_ok(*sink);
        files.push_back(sub / "levels.parquet");
        expected.push_back(std::move(columns));
    }
    auto read = test::read_back(files);
    ASSERT_TRUE(read);
    for (std::size_t i = 0; i < files.size(); ++i) {
        // Puts the case's directory, such as "rows1000-page13", into the message of a failure,
        // since all files are checked by the same code.
        SCOPED_TRACE(files[i].parent_path().filename().string());
        test::expect_file((*read)[i], expected[i], "SNAPPY");
    }
}

// ---- dictionaries ---------------------------------------------------------------

namespace {

// How a chunk of a column is expected to be encoded.
enum class Dictionary {
    Whole,      //!< dictionary page, every data page with values RLE_DICTIONARY
    FallsBack,  //!< dictionary page, RLE_DICTIONARY data pages, then PLAIN ones to the chunk's end
    None,       //!< no dictionary page, every data page PLAIN
};

// The data pages' encodings in order, and whether the chunk starts with a dictionary page.
struct ChunkPages {
    bool dictionary_page = false;
    std::vector<std::string> data_pages;  //!< encodings of the data pages with values
};

// Reduces hyparquet's page list for one column chunk to what the encoding checks need. Dictionary
// pages only set the flag, and data pages add their encoding in file order, which the check for a
// fallback relies on.
ChunkPages chunk_pages(const boost::json::object& chunk) {
    ChunkPages result;
    for (const auto& page : chunk.at("pages").as_array()) {
        if (page.at("type") == "DICTIONARY_PAGE") {
            result.dictionary_page = true;
            continue;
        }
        const auto& stats = page.at("statistics");
        // num_values counts the nulls too, so equality means that the page holds no value. Such a
        // page says nothing about the choice between dictionary and plain and would upset the
        // counts and the order check in expect_dictionary.
        if (stats.at("null_count").to_number<std::int64_t>() == page.at("num_values").to_number<std::int64_t>())
            continue;  // a page of nulls has nothing to encode
        result.data_pages.emplace_back(page.at("encoding").as_string());
    }
    return result;
}

// Looks at the column's chunk in every row group and holds each to the same expectation, because a
// dictionary belongs to one chunk: a fallback in one group does not carry over to the next.
void expect_dictionary(const test::ReadBack& read, const std::string& column, Dictionary expected) {
    const auto& groups = read.hyparquet.at("row_groups").as_array();
    for (std::size_t g = 0; g < groups.size(); ++g) {
        for (const auto& chunk : groups[g].at("columns").as_array()) {
            // The path lists the parts of a nested name; the columns here are flat, so the first
            // part is the whole name.
            if (chunk.at("path").at(0) != column.c_str()) continue;
            SCOPED_TRACE("column " + column + ", row group " + std::to_string(g));
            const ChunkPages pages = chunk_pages(chunk.as_object());
            // Without a data page the checks below would compare zero with zero, and Whole could
            // pass without any page having been looked at.
            ASSERT_FALSE(pages.data_pages.empty());
            const auto dictionary_pages = static_cast<std::size_t>(
                std::count(pages.data_pages.begin(), pages.data_pages.end(), "RLE_DICTIONARY"));
            switch (expected) {
                case Dictionary::Whole:
                    EXPECT_TRUE(pages.dictionary_page);
                    EXPECT_EQ(dictionary_pages, pages.data_pages.size());
                    break;
                case Dictionary::FallsBack:
                    EXPECT_TRUE(pages.dictionary_page);
                    // A fallback needs both kinds of page in the chunk: at least one written while
                    // the dictionary still had room, and at least one PLAIN page after that.
                    EXPECT_GT(dictionary_pages, 0u);
                    EXPECT_LT(dictionary_pages, pages.data_pages.size());
                    // Once PLAIN, the chunk stays PLAIN.
                    EXPECT_TRUE(std::is_partitioned(pages.data_pages.begin(), pages.data_pages.end(),
                                                    [](const std::string& e) { return e == "RLE_DICTIONARY"; }));
                    break;
                case Dictionary::None:
                    EXPECT_FALSE(pages.dictionary_page);
                    EXPECT_EQ(dictionary_pages, 0u);
                    break;
            }
        }
    }
}

}  // namespace

TEST(ParquetDictionary, EachColumnIsEncodedAsItsValuesPayAndReadsBack) {
    // Pages of 100 rows, row groups of 1000 and a 4 KiB dictionary bound, so
    // that dictionaries span pages, start anew in each row group, and fill up.
    struct Case {
        std::string name;
        ParquetColumnType type;
        std::function<std::optional<V>(std::size_t)> value;  //!< row i's value; none: the key is absent (null)
        Dictionary chunks;                                   //!< in every row group
    };
    // The empty text is one of the four entries, and has to stay distinct from a null in the file.
    const std::vector<std::string> statuses = {"active", "inactive", "", "banned"};
    // Six different bit patterns, though -0.0 == 0.0 and NaN != NaN. A dictionary that looked its
    // values up with == would merge the zeros and add a new entry for each NaN.
    const double zeros_and_nan[] = {kNaN, -0.0, 0.0, 1.5, -2.25, kInf};
    const std::vector<Case> cases = {
        // Runs of 13 equal values between nulls: RLE runs and bit-packed groups; the empty text is a value.
        {"status", ParquetColumnType::Utf8,
         [&](std::size_t i) -> std::optional<V> {
             // Text columns get their nulls from an absent key, because an explicit null would be
             // stored as an empty text. The number columns below can use V::null().
             if (i % 7 == 3) return std::nullopt;
             return V::string(statuses[(i / 13) % 4]);
         },
         Dictionary::Whole},
        // Five addresses for the first 300 rows of each row group, then new ones until the dictionary is full.
        {"email", ParquetColumnType::Utf8,
         [](std::size_t i) -> std::optional<V> {
             if (i % 11 == 4) return std::nullopt;
             // In rows 0 to 299 of a group n cycles through 0 to 4, so the first three pages reuse
             // five entries. From row 300 on n is the row number, each address is new, and the
             // dictionary grows until it meets its bound of 4096 bytes.
             const std::size_t n = i % 1000 < 300 ? i % 5 : i;
             return V::string("user" + std::to_string(n) + "@example.com");
         },
         Dictionary::FallsBack},
        // Every value new: the dictionary does not pay from the first page on.
        {"uuid", ParquetColumnType::Utf8,
         [](std::size_t i) -> std::optional<V> {
             // The product differs for every row, so no text ever repeats and an index could never
             // stand for more than one value.
             return V::string("0000" + std::to_string(i * 7919) + "-4b2c-8a1d-5e6f7a8b9c0d");
         },
         Dictionary::None},
        {"id", ParquetColumnType::Int64, [](std::size_t i) -> std::optional<V> { return V::u64(i); }, Dictionary::None},
        {"age", ParquetColumnType::Int64,
         [](std::size_t i) -> std::optional<V> {
             if (i % 9 == 4) return V::null();
             // 7 and 12 have no common factor, so the ages run through all twelve values from 18
             // to 29 before they repeat.
             return V::i64(18 + static_cast<std::int64_t>(i * 7 % 12));
         },
         Dictionary::Whole},
        // NaN, -0.0 and 0.0 are three entries of their own.
        {"score", ParquetColumnType::Float64,
         [&](std::size_t i) -> std::optional<V> {
             if (i % 10 == 9) return V::null();
             // 5 and 6 have no common factor, so all six values take turns. Row 0 takes the NaN,
             // which makes the column Float64 as any other double would.
             return V::f64(zeros_and_nan[i * 5 % 6]);
         },
         Dictionary::Whole},
        // Three values on the first page, up to 500 later: indices of 9 bits, in runs of 10 and packed.
        {"code", ParquetColumnType::Int64,
         [](std::size_t i) -> std::optional<V> {
             if (i % 1000 < 100) return V::i64(static_cast<std::int64_t>(i % 3));
             // Blocks of ten equal values alternate with ten differing ones: rows 100 to 109 hold
             // 5 * 13 = 65, then row 110 holds 770 % 500 = 270. At most 500 distinct integers of 8
             // bytes take 4000 bytes, which stays under the dictionary bound of 4096.
             return V::i64(static_cast<std::int64_t>(i % 20 < 10 ? (i / 20) * 13 % 500 : i * 7 % 500));
         },
         Dictionary::Whole},
        // One value: one entry, one-bit indices in a single run.
        {"country", ParquetColumnType::Utf8, [](std::size_t) -> std::optional<V> { return V::string("NL"); },
         Dictionary::Whole},
        // Null for the first 150 rows of the later row groups: pages of nulls before the dictionary's first value.
        {"late", ParquetColumnType::Int64,
         [](std::size_t i) -> std::optional<V> {
             // The first row group is spared, since a leading null there would make the column
             // text. Rows 1000 to 1099 then form a page without values, and the page from 1100 on
             // is half null.
             if (i >= 1000 && i % 1000 < 150) return V::null();
             return V::i64(static_cast<std::int64_t>(i % 3) - 1);
         },
         Dictionary::Whole},
        {"flag", ParquetColumnType::Boolean, [](std::size_t i) -> std::optional<V> { return V::boolean(i % 3 == 0); },
         Dictionary::None},
    };
    // Two full row groups of 1000 rows and one of 500, so a dictionary is also checked in a group
    // that finalize closes early.
    constexpr std::size_t kRows = 2'500;

    TempDir dir;
    auto sink =
        make_sink(dir.path, parquet::WriterOptions{.page_rows = 100, .dictionary_bytes = 4096, .row_group_rows = 1000},
                  ParquetCompression{ParquetCompression::Codec::Zstd, 1});
    ASSERT_TRUE(sink->initialize().ok());
    std::vector<ExpectedColumn> expected;
    for (const Case& c : cases) expected.push_back({c.name, c.type, {}});
    // Consecutive rows with the same keys go in one batch.
    std::vector<std::string> batch_keys;
    std::vector<std::vector<V>> batch_rows;
    // Called when the keys change, when a batch is full and once after the loop. The first row
    // already differs from the empty batch_keys, so the first call finds nothing to write.
    auto flush = [&] {
        if (!batch_rows.empty()) write(*sink, "coded", batch_of(batch_keys, batch_rows));
        batch_rows.clear();
    };
    for (std::size_t i = 0; i < kRows; ++i) {
        std::vector<std::string> keys;
        std::vector<V> row;
        for (std::size_t k = 0; k < cases.size(); ++k) {
            // Two kinds of null come from here: no optional value leaves the key out of the row,
            // while V::null() is sent under its key. Both leave `cell` at kNull, as an explicit
            // null matches none of the branches below.
            const std::optional<V> v = cases[k].value(i);
            Cell cell = kNull;
            if (v) {
                keys.push_back(cases[k].name);
                row.push_back(*v);
                // The expectation follows the value's own kind, with integers of either sign kind
                // stored as int64. is_number comes last so that integers take the branches before
                // it and only doubles reach it.
                if (v->is_string()) cell = std::string(v->as_string());
                else if (v->is_bool()) cell = v->as_bool();
                else if (v->is_i64()) cell = v->as_i64();
                else if (v->is_u64()) cell = static_cast<std::int64_t>(v->as_u64());
                else if (v->is_number()) cell = v->to_f64();
            }
            // Added even when the key is absent, so that cell i belongs to row i of the file in
            // every column.
            expected[k].cells.push_back(cell);
        }
        // A batch has one key list for all its rows, so a row with other keys has to start a new
        // one. The limit of 250 makes batches span several pages of 100 rows and sometimes end
        // inside one.
        if (keys != batch_keys || batch_rows.size() == 250) {
            flush();
            batch_keys = keys;
        }
        batch_rows.push_back(std::move(row));
    }
    // Writes the rows gathered since the last change of keys; without it the end of the file would
    // be missing.
    flush();
    finalize_ok(*sink);
    std::sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.name < b.name; });

    auto read = test::read_back({dir.path / "coded.parquet"});
    ASSERT_TRUE(read);
    EXPECT_EQ(test::row_group_sizes((*read)[0]), (std::vector<std::uint64_t>{1000, 1000, 500}));
    test::expect_file((*read)[0], expected, "ZSTD");
    // Checks the encodings that hyparquet saw. The values alone would read back correctly from
    // plain pages too, so expect_file does not show whether a dictionary was chosen as intended.
    for (const Case& c : cases) expect_dictionary((*read)[0], c.name, c.chunks);
}

// ---- codecs ---------------------------------------------------------------------

TEST(ParquetCodecs, EveryCompressionIsRecordedInEveryChunkAndReadsBack) {
    struct Case {
        // The setting as it stands in the configuration; absent means that the sink picks its
        // default, which is expected to be Snappy.
        std::optional<std::string> option;
        std::string codec;
    } cases[] = {
        {std::nullopt, "SNAPPY"}, {"none", "UNCOMPRESSED"}, {"snappy", "SNAPPY"},
        {"gzip", "GZIP"},         {"lz4", "LZ4"},           {"zstd", "ZSTD"},
    };
    // The text column fills more than one 1 MiB page, so LZ4 writes several blocks per page;
    // the tier column's dictionary page goes through each codec too.
    constexpr std::size_t kRows = 15'000;
    std::vector<ExpectedColumn> expected = {{"amount", ParquetColumnType::Float64, {}},
                                            {"id", ParquetColumnType::Int64, {}},
                                            {"label", ParquetColumnType::Utf8, {}},
                                            {"ok", ParquetColumnType::Boolean, {}},
                                            {"tier", ParquetColumnType::Utf8, {}}};
    std::vector<std::vector<V>> rows;
    for (std::size_t i = 0; i < kRows; ++i) {
        std::string label = "label";
        // 100,003 is a prime larger than kRows, so the number for k = 1 already differs in every
        // row. No label repeats, which is what lets the test expect this column without a
        // dictionary.
        for (std::size_t k = 1; k <= 8; ++k) label += "-" + std::to_string(i * 7919 * k % 100'003);
        // Multiples of a quarter are exact in binary, so the value can be compared for equality
        // after the round trip.
        const double amount = static_cast<double>(i) * 0.25 - 1000.0;
        // Five different texts over all rows, few enough for a dictionary to cover the whole
        // chunk.
        const std::string tier = "tier-" + std::to_string(i * 7 % 5);
        // Every eleventh row from row 5 is null. Row 0 is not among them, so the column's first
        // value is a Boolean and fixes its type.
        rows.push_back({V::u64(i), V::string(label), V::f64(amount), i % 11 == 5 ? V::null() : V::boolean(i % 2),
                        V::string(tier)});
        expected[0].cells.push_back(amount);
        expected[1].cells.push_back(static_cast<std::int64_t>(i));
        expected[2].cells.push_back(label);
        expected[3].cells.push_back(i % 11 == 5 ? kNull : Cell(static_cast<bool>(i % 2)));
        expected[4].cells.push_back(tier);
    }

    TempDir dir;
    std::vector<fs::path> files;
    for (const Case& c : cases) {
        const fs::path sub = dir.path / c.option.value_or("absent");
        SinkConfig config = parquet_config(sub);
        // Only this test sets the compression by name and goes through create_sink, so it also
        // covers how the name is turned into a codec. The other tests hand over a ready
        // ParquetCompression.
        config.parquet_compression = c.option;
        auto shared = create_sink(config);
        ASSERT_TRUE(shared.ok());
        // create_sink returns a shared sink, and the Sink itself is reached through this callback.
        // A failed ASSERT inside ends only the callback, not the test.
        shared->with_exclusive([&](Sink& sink) {
            ASSERT_TRUE(sink.initialize().ok());
            // 15,000 divides evenly by 1000, so each part is full and needs no check for the end.
            for (std::size_t first = 0; first < kRows; first += 1000) {
                std::vector<std::vector<V>> part(rows.begin() + static_cast<std::ptrdiff_t>(first),
                                                 rows.begin() + static_cast<std::ptrdiff_t>(first + 1000));
                write(sink, "payments", batch_of({"id", "label", "amount", "ok", "tier"}, part));
            }
            finalize_ok(sink);
        });
        files.push_back(sub / "payments.parquet");
    }
    auto read = test::read_back(files);
    ASSERT_TRUE(read);
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(cases[i].option.value_or("(absent)"));
        test::expect_file((*read)[i], expected, cases[i].codec);
        // One column with a dictionary and one without, so that under each codec both dictionary
        // pages and plain data pages have been read back.
        expect_dictionary((*read)[i], "tier", Dictionary::Whole);
        expect_dictionary((*read)[i], "label", Dictionary::None);
    }
}

// ---- file layout ----------------------------------------------------------------

TEST(ParquetLayout, ManyPagesAndRowGroupsWithColumnsThatComeLate) {
    // Tiny pages and row groups of 1000 rows: the first groups go to the spill file,
    // and the column "late" first appears after two groups have closed.
    TempDir dir;
    auto sink = make_sink(dir.path, parquet::WriterOptions{.page_bytes = 512, .page_rows = 100, .row_group_rows = 1000},
                          ParquetCompression{ParquetCompression::Codec::Zstd, 1});
    ASSERT_TRUE(sink->initialize().ok());
    std::vector<ExpectedColumn> expected = {{"a", ParquetColumnType::Int64, {}},
                                            {"b", ParquetColumnType::Utf8, {}},
                                            {"late", ParquetColumnType::Float64, {}}};
    std::int64_t next = 0;
    // Appends one batch whose numbering continues from the last call, so column "a" always holds
    // the row's number in the file. A late batch has the keys "late" and "a" but not "b", hence
    // the nulls on the side that is missing.
    auto add = [&](bool late, std::size_t rows) {
        std::vector<std::vector<V>> values;
        for (std::size_t i = 0; i < rows; ++i, ++next) {
            const std::string b = "b" + std::to_string(next);
            // The values follow the key order of the matching batch_of call below: "late" comes
            // first in one kind of batch and "a" in the other.
            values.push_back(late ? std::vector<V>{V::f64(static_cast<double>(next) / 2), V::i64(next)}
                                  : std::vector<V>{V::i64(next), V::string(b)});
            expected[0].cells.push_back(next);
            expected[1].cells.push_back(late ? kNull : Cell(b));
            expected[2].cells.push_back(late ? Cell(static_cast<double>(next) / 2) : kNull);
        }
        write(*sink, "wide", late ? batch_of({"late", "a"}, values) : batch_of({"a", "b"}, values));
    };
    // The file holds 2250, 2583, 2833, 3000 and 3500 rows after these five steps. "late" therefore
    // starts at row 2250, inside group 2, which fills up exactly at 3000, and the last 500 rows
    // form group 3. Groups 0 and 1 need a "late" chunk made of nulls only.
    for (int i = 0; i < 9; ++i) add(false, 250);  // groups 0 and 1 close and spill, group 2 is open
    add(true, 333);                               // crosses into group 3
    add(false, 250);
    add(true, 167);
    add(false, 500);  // stays open until finalize
    finalize_ok(*sink);

    const fs::path file = dir.path / "wide.parquet";
    auto read = test::read_back({file});
    ASSERT_TRUE(read);
    EXPECT_EQ(test::row_group_sizes((*read)[0]), (std::vector<std::uint64_t>{1000, 1000, 1000, 500}));
    test::expect_file((*read)[0], expected, "ZSTD");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"wide.parquet"});  // no spill or temporary file left

    // A second finalize writes the same file again.
    const std::string first = read_file(file);
    finalize_ok(*sink);
    // Compares bytes rather than values, so page boundaries, encodings and the metadata have to
    // come out the same as well. It also shows that the first finalize did not use up the rows.
    EXPECT_EQ(read_file(file), first);
}

TEST(ParquetLayout, RowGroupsAlsoCloseOnTheirSizeInMemory) {
    // 2,000 uncompressed integers take 16,000 bytes: a 4 KiB bound closes several groups.
    TempDir dir;
    // row_group_rows keeps its default here, so it is the size in bytes that has to close the
    // groups.
    auto sink = make_sink(dir.path, parquet::WriterOptions{.page_bytes = 512, .row_group_bytes = 4096},
                          ParquetCompression{ParquetCompression::Codec::Uncompressed, std::nullopt});
    ASSERT_TRUE(sink->initialize().ok());
    ExpectedColumn n{"n", ParquetColumnType::Int64, {}};
    for (int first = 0; first < 2000; first += 100) {
        std::vector<std::vector<V>> rows;
        for (std::int64_t i = first; i < first + 100; ++i) {
            // Each value is new, so a dictionary would save nothing and every integer counts with
            // its full 8 bytes.
            rows.push_back({V::i64(i * 1'000'003)});
            n.cells.push_back(i * 1'000'003);
        }
        write(*sink, "sized", batch_of({"n"}, rows));
    }
    finalize_ok(*sink);
    auto read = test::read_back({dir.path / "sized.parquet"});
    ASSERT_TRUE(read);
    const auto sizes = test::row_group_sizes((*read)[0]);
    // 4096 bytes are reached after 512 integers, so 2000 rows need at least four groups. The exact
    // number is left open, since the size need not be looked at after every single value.
    EXPECT_GE(sizes.size(), 4u);
    // 600 is 512 rounded up to the next end of a batch of 100 rows. The last group is left out, as
    // finalize closes it whatever its size.
    for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_LE(sizes[i], 600u) << "row group " << i;
    test::expect_file((*read)[0], {n}, "UNCOMPRESSED");
}

// ---- the sink -------------------------------------------------------------------

TEST(ParquetSink, EntitiesFollowTheFileNamePatternAndAreLogged) {
    TempDir dir;
    SinkConfig config = parquet_config(dir.path);
    config.file_name_pattern = "{entity}_{timestamp}.parquet";
    auto sink = make_parquet_sink(dir.path, config, ParquetCompression{});
    ASSERT_TRUE(sink->initialize().ok());

    auto customers = [](std::size_t first, std::size_t count) {
        std::vector<std::vector<V>> rows;
        for (std::size_t i = first; i < first + count; ++i)
            rows.push_back({V::u64(i), V::string("c" + std::to_string(i))});
        return batch_of({"id", "name"}, rows);
    };
    // Starts before the first batch, so that messages from writing as well as from finalize are
    // seen.
    log::Capture capture;
    write(*sink, "customers", customers(0, 1000));
    write(*sink, "orders", batch_of({"total"}, {{V::f64(9.5)}, {V::f64(1.25)}}));
    write(*sink, "customers", customers(1000, 500));
    // A batch with a key but no rows, sent to an entity that already has some. It must change
    // neither the count of 1500 in the log line nor the columns of the file.
    write(*sink, "customers", RecordBatch(std::make_shared<const RecordKeys>(std::vector<std::string>{"id"})));
    finalize_ok(*sink);

    const auto names = dir.entries();
    // Exactly one file per entity, although "customers" came in three batches. The indexes below
    // expect the names in sorted order, customers before orders.
    ASSERT_EQ(names.size(), 2u);
    // The timestamp is checked by its shape only, eight digits starting with 20, an underscore and
    // six digits, because the time of the run is not known in advance.
    const std::regex customers_name("customers_20[0-9]{6}_[0-9]{6}\\.parquet");
    const std::regex orders_name("orders_20[0-9]{6}_[0-9]{6}\\.parquet");
    ASSERT_TRUE(std::regex_match(names[0], customers_name)) << names[0];
    ASSERT_TRUE(std::regex_match(names[1], orders_name)) << names[1];

    for (const auto& [name, count] : {std::pair{names[0], 1500}, std::pair{names[1], 2}}) {
        const fs::path path = dir.path / name;
        // Built from the size of the finished file on disk, so the logged byte count has to
        // include everything up to the end of the footer.
        const std::string info = "Wrote " + std::to_string(count) + " records to " + path.string() + " (" +
                                 std::to_string(fs::file_size(path)) + " bytes)";
        EXPECT_TRUE(capture.contains(log::Level::Info, "quenza_sink::parquet", info)) << info;
        // The duration differs from run to run, so this line is matched as a pattern, while the
        // one above can be compared in full.
        const std::regex debug("Wrote " + std::to_string(count) + " Parquet records to " + path.string() +
                               " in [0-9]+ms");
        const auto messages = capture.messages("quenza_sink::parquet");
        EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
            return std::regex_match(m, debug);
        })) << path;
    }

    auto read = test::read_back({dir.path / names[0], dir.path / names[1]});
    ASSERT_TRUE(read);
    ExpectedColumn id{"id", ParquetColumnType::Int64, {}};
    ExpectedColumn name{"name", ParquetColumnType::Utf8, {}};
    for (std::int64_t i = 0; i < 1500; ++i) {
        id.cells.push_back(i);
        name.cells.push_back("c" + std::to_string(i));
    }
    test::expect_file((*read)[0], {id, name}, "SNAPPY");
    test::expect_file((*read)[1], {{"total", ParquetColumnType::Float64, {9.5, 1.25}}}, "SNAPPY");
}

TEST(ParquetSink, NoRowsMeansNoFileAndNoLogLine) {
    TempDir dir;
    auto sink = make_sink(dir.path);
    ASSERT_TRUE(sink->initialize().ok());
    log::Capture capture;
    // A batch without rows is accepted and reports zero records, and the entity then gets no file.
    // Rows without any key are a different matter: they make finalize fail, as the tests for
    // errors show.
    write(*sink, "empty", batch_of({"id"}, {}));
    finalize_ok(*sink);
    EXPECT_TRUE(dir.entries().empty());
    EXPECT_TRUE(capture.messages("quenza_sink::parquet").empty());
}

TEST(ParquetSink, ConcurrentBatchesOfOneEntityStayWholeAndInOrder) {
    // Four writers at once; row groups of 700 rows split many batches. With a
    // late column, one writer adds the key "late" from its tenth batch on while
    // the others' batches are still on their way through the columns (the spill
    // file then lacks the column in its first groups and is copied); without
    // one, the spill file itself becomes the file.
    constexpr int kThreads = 4, kBatches = 25, kRows = 100, kLateWriter = 2, kLateFrom = 10;
    for (const bool with_late : {true, false}) {
        SCOPED_TRACE(with_late ? "a late column" : "no late column");
        TempDir dir;
        auto sink = make_sink(dir.path, parquet::WriterOptions{.page_rows = 64, .row_group_rows = 700});
        ASSERT_TRUE(sink->initialize().ok());
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // `t` is captured by value because the loop changes it while the threads run. The rest
            // can be captured by reference, as all threads are joined before those variables go
            // away.
            threads.emplace_back([&, t] {
                for (int b = 0; b < kBatches; ++b) {
                    const bool late = with_late && t == kLateWriter && b >= kLateFrom;
                    std::vector<std::vector<V>> rows;
                    for (int r = 0; r < kRows; ++r) {
                        // The number is unique over all threads: thread 2 writes 50 to 74, and its
                        // late batches are 60 to 74. "seq" is the row's place within its batch, so
                        // the reader can tell both which batch a row came from and where it stood.
                        rows.push_back({V::u64(t * kBatches + b), V::u64(r)});
                        // Counts down from 100 to 1 while "seq" counts up, so values that slipped
                        // by a row or into the wrong column do not match.
                        if (late) rows.back().push_back(V::u64(kRows - r));
                    }
                    auto result = sink->write_batch(
                        "events", late ? batch_of({"batch", "seq", "late"}, rows) : batch_of({"batch", "seq"}, rows));
                    EXPECT_TRUE(result.ok() && result->records_written == kRows);
                }
            });
        }
        // Only after this are all batches handed over; a finalize that ran earlier could write a
        // file without some of them.
        for (auto& thread : threads) thread.join();
        finalize_ok(*sink);
        const fs::path file = dir.path / "events.parquet";
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"events.parquet"});

        auto read = test::read_back({file});
        ASSERT_TRUE(read);
        // 4 * 25 * 100 = 10,000 rows make 14 groups of 700, which is 9800 rows, and a last one of
        // 200. The sizes do not depend on the order in which the threads got their turn.
        std::vector<std::uint64_t> groups(kThreads * kBatches * kRows / 700, 700);
        groups.push_back(kThreads * kBatches * kRows % 700);
        EXPECT_EQ(test::row_group_sizes((*read)[0]), groups);
        const auto& h = (*read)[0].hyparquet.at("columns");
        const auto& d = (*read)[0].duckdb.at("columns");
        // DuckDB lists the columns in file order: batch, late, seq.
        struct Columns {
            // These point into the parsed JSON held by `read`, which outlives them. `late` stays
            // null when the file has no such column.
            const boost::json::value* batch;
            const boost::json::value* seq;
            const boost::json::value* late;
        };
        // hyparquet's columns are looked up by name and DuckDB's by position, so "seq" moves from
        // index 1 to 2 when "late" sits between it and "batch".
        std::vector<Columns> readers = {{&h.at("batch"), &h.at("seq"), nullptr},
                                        {&d.at(0), &d.at(with_late ? 2 : 1), nullptr}};
        if (with_late) readers[0].late = &h.at("late"), readers[1].late = &d.at(1);
        for (const Columns& columns : readers) {
            const auto& batch = columns.batch->as_array();
            const auto& seq = columns.seq->as_array();
            ASSERT_EQ(batch.size(), std::size_t{kThreads * kBatches * kRows});
            if (columns.late) {
                ASSERT_EQ(columns.late->as_array().size(), batch.size());
            }
            // Batches may arrive in any order, so the numbers are collected rather than expected
            // in sequence.
            std::set<std::string> seen;
            // Every batch has exactly 100 rows, so if all of them stayed whole, each one starts at
            // a multiple of 100. A row that slipped in from another batch breaks the comparison of
            // the numbers below.
            for (std::size_t row = 0; row < batch.size(); row += kRows) {
                const std::string id(batch[row].at("i").as_string());
                EXPECT_TRUE(seen.insert(id).second) << "batch " << id << " split";
                const int number = std::stoi(id);
                // Undoes the numbering of the writers: 60 / 25 is writer 2 and 60 % 25 is its
                // batch 10, the first late one.
                const bool has_late = with_late && number / kBatches == kLateWriter && number % kBatches >= kLateFrom;
                for (std::size_t r = 0; r < kRows; ++r) {
                    ASSERT_EQ(batch[row + r].at("i").as_string(), id) << "row " << row + r;
                    ASSERT_EQ(seq[row + r].at("i").as_string(), std::to_string(r)) << "row " << row + r;
                    if (!columns.late) continue;
                    const auto& late = columns.late->as_array()[row + r];
                    if (has_late) {
                        ASSERT_EQ(late.at("i").as_string(), std::to_string(kRows - r)) << "row " << row + r;
                    } else {
                        // Holds for the rows of all other batches, including those that shared a
                        // row group with a late one.
                        ASSERT_TRUE(late.is_null()) << "row " << row + r;
                    }
                }
            }
            // With the check for repeats above, 100 different numbers mean that no batch was lost
            // and none was written twice.
            EXPECT_EQ(seen.size(), std::size_t{kThreads * kBatches});
        }

        // A second finalize writes the same file again.
        const std::string first = read_file(file);
        finalize_ok(*sink);
        EXPECT_EQ(read_file(file), first);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"events.parquet"});
    }
}

// ---- failures -------------------------------------------------------------------

TEST(ParquetErrors, FinalizeFailuresLeaveNoFileForTheEntity) {
    // Two rows but no key at all, which leaves the writer with rows and no column to put them in.
    const auto no_keys = [] {
        RecordBatch batch(std::make_shared<const RecordKeys>(std::vector<std::string>{}));
        batch.append_row();
        batch.append_row();
        return batch;
    };
    struct Case {
        std::string name;
        std::optional<std::string> pattern;
        std::function<RecordBatch()> batch;
        // Runs between initialize and the first batch, since the output directory has to exist
        // before anything can be placed in it.
        std::function<void(const fs::path&)> prepare;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"no column", std::nullopt, no_keys, nullptr,
         "Write failed: Invalid argument error: must either specify a row count or at least one column"},
        {"directory in the way", std::nullopt, [] { return batch_of({"x"}, {{V::u64(1)}}); },
         [](const fs::path& dir) { fs::create_directory(dir / "bad.parquet"); },
         "File error: Failed to create file: Is a directory (os error 21)"},
        {"name leaves the directory", "../{entity}.parquet", [] { return batch_of({"x"}, {{V::u64(1)}}); }, nullptr,
         "File error: Invalid file name '../bad.parquet': it must not contain a '..' component"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        // A directory below the temporary one, so that "../bad.parquet" would land in a place the
        // test can look at and that is removed along with the rest.
        const fs::path out = dir.path / "out";
        SinkConfig config = parquet_config(out);
        config.file_name_pattern = c.pattern;
        auto sink = make_parquet_sink(out, config, ParquetCompression{});
        ASSERT_TRUE(sink->initialize().ok());
        if (c.prepare) c.prepare(out);
        // Taken after prepare, so that the directory put in the way belongs to the expected state.
        // An unchanged listing then shows that no temporary file was left and that the obstacle is
        // still there.
        const auto before = TempDir::entries_of(out);
        // The batch is accepted in all three cases; only finalize, which has to name and write the
        // file, reports the error.
        write(*sink, "bad", c.batch());
        auto done = sink->finalize();
        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message(), c.message);
        EXPECT_EQ(TempDir::entries_of(out), before);
        // Looks for the file one level up, where the pattern with ".." points.
        EXPECT_FALSE(fs::exists(dir.path / "bad.parquet"));
    }
}

TEST(ParquetErrors, FinalizeStopsAtTheFailingEntity) {
    // Entities are written in order of first appearance: "a" gets its file, "c" none.
    TempDir dir;
    auto sink = make_sink(dir.path);
    ASSERT_TRUE(sink->initialize().ok());
    write(*sink, "a", batch_of({"x"}, {{V::u64(1)}}));
    // A row without keys is accepted by write_batch but cannot be written as a file, so "b"
    // becomes the entity that fails.
    RecordBatch empty_record(std::make_shared<const RecordKeys>(std::vector<std::string>{}));
    empty_record.append_row();
    write(*sink, "b", std::move(empty_record));
    write(*sink, "c", batch_of({"x"}, {{V::u64(1)}}));
    auto done = sink->finalize();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().kind, SinkError::Kind::WriteFailed);
    // The file of "a" was complete before the failure and stays. "c" was never begun, although
    // nothing is wrong with its rows.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"a.parquet"});
}

TEST(ParquetErrors, AWriteFailureLeavesTheOldFileInPlace) {
    // A file-size limit makes the writes fail part way (EFBIG instead of the signal):
    // with the whole file in memory, which goes to a new file, and with row groups
    // in the spill file, to which the rest would go. Once the limit is gone, the
    // next finalize writes the whole file.
    struct Case {
        std::string name;
        parquet::WriterOptions options;
    };
    const std::vector<Case> cases = {{"one row group", {}},
                                     {"row groups spilled", parquet::WriterOptions{.row_group_rows = 1000}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path target = dir.path / "big.parquet";
        // The stream is a temporary that ends with this statement, so the text is flushed and the
        // file closed before the sink gets to work.
        std::ofstream(target) << "previous contents";
        auto sink =
            make_sink(dir.path, c.options, ParquetCompression{ParquetCompression::Codec::Uncompressed, std::nullopt});
        ASSERT_TRUE(sink->initialize().ok());
        std::vector<std::vector<V>> rows;
        ExpectedColumn n{"n", ParquetColumnType::Int64, {}};
        // 5000 integers of 8 bytes take 40,000 bytes uncompressed, well above the limit of 16,384
        // bytes set below, so the failure comes in the middle of writing.
        for (int i = 0; i < 5000; ++i) {
            rows.push_back({V::u64(i)});
            n.cells.push_back(std::int64_t{i});
        }
        // Done before the limit is set: row groups that spill during this call are written without
        // hindrance, and only finalize runs into the limit.
        write(*sink, "big", batch_of({"n"}, rows));

        rlimit saved{};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default the signal ends the process. When it is ignored, the write fails with EFBIG
        // instead, which the sink can report as an error.
        auto old_handler = signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved;
        // Only the soft limit is lowered. The hard one stays as it was, so the process may raise
        // the soft limit again without special rights.
        limited.rlim_cur = 16 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        auto done = sink->finalize();
        // Restored before anything is checked. The limit holds for the whole process, and a failed
        // ASSERT would return from the test with it still in force, breaking later tests that
        // write files.
        setrlimit(RLIMIT_FSIZE, &saved);
        signal(SIGXFSZ, old_handler);

        ASSERT_FALSE(done.ok());
        EXPECT_EQ(done.error().message(), "Write failed: File too large (os error 27)");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.parquet"});
        // The old contents survive because the target is not touched until a complete file is
        // ready to take its place.
        EXPECT_EQ(read_file(target), "previous contents");

        // Shows that the failed attempt lost no rows: the sink still holds them all and needs no
        // new batch.
        finalize_ok(*sink);
        auto read = test::read_back({target});
        ASSERT_TRUE(read);
        // 5000 rows in groups of 1000 give five groups. The first case uses the default row limit,
        // which is not below 5000, and gives one.
        EXPECT_EQ(test::row_group_sizes((*read)[0]).size(), c.options.row_group_rows < 5000 ? 5u : 1u);
        test::expect_file((*read)[0], {n}, "UNCOMPRESSED");
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"big.parquet"});
    }
}

TEST(ParquetErrors, ABatchThatFailsPartWayHoldsUpNoOtherBatch) {
    // Batches take each column in turn; one that throws in its second column
    // must still hand every column on, or the batches after it wait for ever.
    TempDir dir;
    // Uses the writer directly, because here the test supplies the function that fills a column
    // and can make it throw at a chosen point.
    parquet::ParquetFileWriter writer(ParquetCompression{}, parquet::WriterOptions{}, dir.path);
    // Three columns, so that with a failure in the middle one there is still a column after it
    // that has to be handed on.
    for (const char* name : {"a", "b", "c"}) writer.add_column(name, ParquetColumnType::Int64);
    // Both batches are planned before either is encoded, so the second already has its place
    // behind the first and depends on it in every column.
    auto first = writer.plan_batch(10);
    auto second = writer.plan_batch(10);
    ASSERT_TRUE(first && second);
    // Builds the function that encode calls for each column. The cast inside is valid because all
    // three columns were added as Int64.
    auto fill = [](bool fail) {
        return [fail](parquet::ColumnWriter& column, std::size_t index, ParquetColumnType, std::size_t,
                      std::size_t count) {
            if (fail && index == 1) throw std::runtime_error("out of memory");
            for (std::size_t row = 0; row < count; ++row)
                static_cast<parquet::Int64ColumnWriter&>(column).append(static_cast<std::int64_t>(row));
        };
    };
    EXPECT_THROW(writer.encode(*first, fill(true)), std::runtime_error);
    // Runs on the same thread after the failed call, so nobody else could release a column that
    // was kept back: the test would hang here rather than fail.
    writer.encode(*second, fill(false));  // returns: every column was handed on

    const std::string lost = "Write failed: rows were lost: out of memory";
    // The second batch was encoded without trouble but is refused all the same, because the file
    // would lack the ten rows planned before it.
    auto finished = writer.finish_batch(*second);
    ASSERT_FALSE(finished);
    EXPECT_EQ(finished.error().message(), lost);
    // The first error stays with the writer: new batches and the file itself are turned down with
    // the same message, so a file with a gap is never written.
    auto third = writer.plan_batch(10);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().message(), lost);
    auto written = writer.write_file(dir.path / "lost.parquet");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), lost);
    EXPECT_TRUE(dir.entries().empty());
}

TEST(ParquetErrors, ARowGroupThatCannotBeSpilledFailsTheEntity) {
    // Without initialize the directory is missing, so the first full row group has
    // nowhere to go: the batch is refused and the entity's file never appears.
    TempDir dir;
    const fs::path missing = dir.path / "missing";
    // Skips initialize on purpose. The directory is not needed until a row group has to be
    // spilled, so the sink can be created and accept rows without it.
    auto sink = make_sink(missing, parquet::WriterOptions{.row_group_rows = 10});
    auto first = sink->write_batch("lost", batch_of({"n"}, {{V::u64(1)}, {V::u64(2)}}));
    ASSERT_TRUE(first.ok());
    // Two rows are waiting already, so the group of 10 fills up after eight of these and has to be
    // spilled in the middle of the batch.
    std::vector<std::vector<V>> rows(20, std::vector<V>{V::u64(3)});
    auto failed = sink->write_batch("lost", batch_of({"n"}, rows));
    ASSERT_FALSE(failed.ok());
    const std::string message =
        "Write failed: Failed to create temporary row-group file: No such file or directory (os error 2)";
    EXPECT_EQ(failed.error().message(), message);
    // Creates the directory, so spilling would now be possible. The entity still refuses further
    // rows with the old message, since the rows of the failed batch are not in the file.
    ASSERT_TRUE(sink->initialize().ok());
    auto again = sink->write_batch("lost", batch_of({"n"}, {{V::u64(4)}}));
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error().message(), message);
    auto done = sink->finalize();
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().message(), message);
    // The directory exists by now, thanks to initialize, so an empty listing means that finalize
    // left neither a file nor a temporary one.
    EXPECT_TRUE(fs::is_empty(missing));
}
