// The workbook is read back by openpyxl (tests/excel/read_workbook.py) and exceljs
// (tests/excel/read_workbook.mjs), readers that share no code with the writer.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <thread>

#include "excel/workbook_readers.hpp"
#include "file_sinks_support.hpp"
#include "quenza-model/log.hpp"

using namespace quenza;
using namespace quenza::sink;
using namespace quenza::sink::testing;

namespace {

Value arr(std::vector<Value> items) { return Value::array(std::move(items)); }
Value obj(std::vector<json::Member> members) { return Value::object(std::move(members)); }
Value str(std::string_view s) { return Value::string(s); }

// Without a pattern the sink picks the name itself, which the tests expect to look like
// output_<date>_<time>.xlsx.
SharedSink excel_sink(const fs::path& dir, std::optional<std::string> pattern = std::nullopt) {
    SinkConfig config = file_config(SinkType::Excel, dir);
    config.file_name_pattern = std::move(pattern);
    return make_sink(config);
}

//! Writes a batch that the sink takes in without writing a file yet.
void write_held(const SharedSink& sink, std::string_view entity, RecordBatch batch) {
    // A failed ASSERT here leaves only this helper, not the test that called it. It still keeps
    // `r->` from being used on an error.
    auto r = write(sink, entity, std::move(batch));
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(r->file_path.has_value());
}

//! The one workbook in `dir`.
fs::path only_file(const fs::path& dir) {
    // A wrong number of files is reported without stopping the caller, since a fatal assertion
    // cannot be used in a function that returns a value. The path returned then names a file that
    // is not expected to exist, which avoids indexing an empty list.
    auto names = list_dir(dir);
    if (names.size() != 1) {
        ADD_FAILURE() << "expected one file, found " << names.size();
        return dir / "missing";
    }
    return dir / names[0];
}

// Makes one record per value, in order, so value i lands on sheet row i + 2 when the batch is the
// first of its entity: row 1 is the header and rows count from 1.
RecordBatch one_column(std::string key, std::vector<Value> values) {
    RecordBatch batch(std::make_shared<const RecordKeys>(std::vector<std::string>{std::move(key)}), values.size());
    for (auto& v : values) batch.append_row()[0] = std::move(v);
    return batch;
}

}  // namespace

// Covers how each kind of value becomes a cell, how columns are ordered and how wide they get.
// Null, empty text and NaN leave no cell at all, so E2, I2 and J2 are missing from the expected
// listing of 'values', while arrays and objects arrive as JSON text.
TEST(ExcelSinkWorkbook, CellsHeaderAndWidths) {
    TempDir tmp;
    SharedSink sink = excel_sink(tmp.path);
    // Two batches with different keys: the sheet's columns are their union, sorted.
    write_held(sink, "customers", make_batch({"name", "age"}, {{str("a"), Value::u64(3)}}));
    // The keys merge to age, email, name, so the first record fills A2 and C2 and this one fills
    // A3 and B3. A key that a record lacks leaves a gap, not an empty text.
    write_held(sink, "customers", make_batch({"age", "email"}, {{Value::u64(4), str("x")}}));
    // 9007199254740993 is 2^53 + 1, which a double cannot hold. Cells hold numbers as doubles, so
    // the expected listing has 9007199254740992 for it.
    write_held(sink, "values",
               make_batch({"a_bool", "b_int", "c_float", "d_text", "e_null", "f_array", "g_object", "h_big", "i_empty",
                           "j_nan", "k_neg"},
                          {{Value::boolean(true), Value::u64(42), Value::f64(1.5), str("x"), Value::null(),
                            arr({Value::u64(1), Value::u64(2)}), obj({{"a", Value::u64(1)}}),
                            Value::u64(9007199254740993ull), str(""), Value::f64(std::nan("")), Value::i64(-7)}}));
    // The width follows the header's length in UTF-8 bytes, held between 15 and 50: "id" gets 15,
    // the 22 letters of customer_email_address get 22, sixty w get 50, and ten e-acute of two
    // bytes each get 20. Only the first key has a value here, and "" sorts first, so the one data
    // cell is C2. The empty header is a blank cell that is still bold.
    write_held(sink, "widths",
               make_batch({"id", "customer_email_address", std::string(60, 'w'),
                           "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", ""},
                          {{Value::u64(1)}}));
    write_held(sink, "empty", make_batch({"id"}, {}));  // no records: no sheet
    ASSERT_TRUE(finalize(sink).ok());

    EXPECT_EQ(read_workbook(only_file(tmp.path)),
              "sheet 'customers' rows=3\n"
              "  A1 s 'age' bold\n"
              "  B1 s 'email' bold\n"
              "  C1 s 'name' bold\n"
              "  A2 n 3\n"
              "  C2 s 'a'\n"
              "  A3 n 4\n"
              "  B3 s 'x'\n"
              "  width A 15\n"
              "  width B 15\n"
              "  width C 15\n"
              "sheet 'values' rows=2\n"
              "  A1 s 'a_bool' bold\n"
              "  B1 s 'b_int' bold\n"
              "  C1 s 'c_float' bold\n"
              "  D1 s 'd_text' bold\n"
              "  E1 s 'e_null' bold\n"
              "  F1 s 'f_array' bold\n"
              "  G1 s 'g_object' bold\n"
              "  H1 s 'h_big' bold\n"
              "  I1 s 'i_empty' bold\n"
              "  J1 s 'j_nan' bold\n"
              "  K1 s 'k_neg' bold\n"
              "  A2 b True\n"
              "  B2 n 42\n"
              "  C2 n 1.5\n"
              "  D2 s 'x'\n"
              "  F2 s '[1,2]'\n"
              "  G2 s '{\"a\":1}'\n"
              "  H2 n 9007199254740992\n"
              "  K2 n -7\n"
              "  width A 15\n  width B 15\n  width C 15\n  width D 15\n  width E 15\n  width F 15\n"
              "  width G 15\n  width H 15\n  width I 15\n  width J 15\n  width K 15\n"
              "sheet 'widths' rows=2\n"
              "  A1 n None bold\n"
              "  B1 s 'customer_email_address' bold\n"
              "  C1 s 'id' bold\n"
              "  D1 s '" +
                  std::string(60, 'w') +
                  "' bold\n"
                  "  E1 s '\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9' bold\n"
                  "  C2 n 1\n"
                  "  width A 15\n"
                  "  width B 22\n"
                  "  width C 15\n"
                  "  width D 50\n"
                  "  width E 20\n");
    read_cells_checked(only_file(tmp.path));
}

// Checks how entity names turn into sheet names and how batches of one entity join. Punctuation
// such as "-", "/" and "!" is dropped, while letters and digits beyond ASCII, spaces and
// underscores stay, and a name of 40 characters is cut to 31.
TEST(ExcelSinkWorkbook, SheetNamesAndRowsAcrossBatches) {
    TempDir tmp;
    log::Capture capture;
    SharedSink sink = excel_sink(tmp.path);
    std::vector<Value> first, second;
    for (int i = 0; i < 1000; ++i) first.push_back(Value::u64(i));
    for (int i = 1000; i < 1500; ++i) second.push_back(Value::u64(i));
    write_held(sink, "orders", one_column("id", std::move(first)));
    write_held(sink, "order-items", make_batch({"id"}, {{Value::u64(1)}}));
    // Goes below the first batch on the same sheet, although another entity was written in
    // between: 1000 + 500 records and the header make 1501 rows. The sheet also keeps its place as
    // the first one.
    write_held(sink, "orders", one_column("id", std::move(second)));
    write_held(sink, "Sales/2024 Q1", make_batch({"id"}, {{Value::u64(1)}}));
    write_held(sink, "\u00c4rger_\u03b2", make_batch({"id"}, {{Value::u64(1)}}));
    write_held(sink, std::string(40, 'L'), make_batch({"id"}, {{Value::u64(1)}}));
    write_held(sink, "x\u00b2\u00bd\u2460 \u0661!", make_batch({"id"}, {{Value::u64(1)}}));
    ASSERT_TRUE(finalize(sink).ok());

    const fs::path path = only_file(tmp.path);
    EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex("output_20[0-9]{6}_[0-9]{6}\\.xlsx")));
    std::string sheets;
    std::string text = read_workbook(path);
    read_cells_checked(path);
    // Collects the sheet lines alone, in workbook order. Each round moves on to the line end
    // before it searches again, so the loop advances and stops once no further "sheet " is found.
    for (std::size_t at = 0; (at = text.find("sheet ", at)) != std::string::npos; at = text.find('\n', at))
        sheets += text.substr(at, text.find('\n', at) - at) + "\n";
    EXPECT_EQ(sheets,
              "sheet 'orders' rows=1501\n"
              "sheet 'orderitems' rows=2\n"
              "sheet 'Sales2024 Q1' rows=2\n"
              "sheet '\u00c4rger_\u03b2' rows=2\n"
              "sheet '" +
                  std::string(31, 'L') +
                  "' rows=2\n"
                  "sheet 'x\u00b2\u00bd\u2460 \u0661' rows=2\n");
    // Ids start at 0 on row 2, so the last id, 1499, sits on row 1501. A second batch that
    // overwrote the first or left a gap would move it.
    EXPECT_NE(text.find("  A1501 n 1499\n"), std::string::npos);

    auto lines = capture.messages("quenza_sink::excel");
    // One line for each of the six sheets and one for the whole workbook.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "Wrote 1500 records to sheet 'orders'");
    // The log gives the entity's name as it was written, not the sheet name 'orderitems'.
    EXPECT_EQ(lines[1], "Wrote 1 records to sheet 'order-items'");
    // The total is 1500 orders and one record from each of the five other entities; headers do not
    // count. The time taken cannot be known beforehand, so it is copied from the line itself, and
    // the regular expression below checks its form.
    EXPECT_EQ(lines[6], "Wrote 1505 total records to " + path.string() + " (" + std::to_string(fs::file_size(path)) +
                            " bytes) in " + lines[6].substr(lines[6].rfind(' ') + 1));
    EXPECT_TRUE(std::regex_search(lines[6], std::regex(" in [0-9]+ms$")));
}

TEST(ExcelSinkWorkbook, PartsAreDeflatedAtTheFastestLevel) {
    TempDir tmp;
    auto sink = excel_sink(tmp.path);
    write_held(sink, "people", one_column("name", {str("Ada"), str("Grace")}));
    ASSERT_TRUE(finalize(sink).ok());
    // With this option the reader lists the parts of the zip file instead of the cells.
    const std::string parts = read_workbook(only_file(tmp.path), "--zip-flags");
    EXPECT_NE(parts.find("xl/worksheets/sheet1.xml 3\n"), std::string::npos) << parts;
    read_cells_checked(only_file(tmp.path));
}

// Sheets of several megabytes are formatted and deflated in chunks on the worker
// threads, here two workbooks at once; an independent zip reader checks every part's
// data against its CRC-32 and size, and both readers read the cells back.
TEST(ExcelSinkWorkbook, BigSheetsDeflatedInParallel) {
    constexpr int kRows = 30'000;  // about 6 MB of sheet XML
    static constexpr std::string_view kWords[] = {"amber",  "birch", "cedar",   "delta",   "ember",  "fjord", "grove",
                                                  "harbor", "iris",  "juniper", "kestrel", "lagoon", "meadow"};
    // `dir` must stay declared before `sink`: members are initialised in that order, and the sink
    // is made from the directory's path. Destruction runs the other way, so the directory outlives
    // the sink.
    struct Book {
        TempDir dir;
        SharedSink sink = excel_sink(dir.path);
        std::string last_note, last_place;
    } books[2];
    // One generator runs on through both books. Its fixed start gives the same sequence of numbers
    // in every run, and the second book gets other texts than the first, so parts mixed up between
    // the two saves would show in the last row's texts.
    std::uint64_t state = 42;
    auto word = [&] {
        // Unsigned arithmetic wraps modulo 2^64, which this kind of generator relies on. Its low
        // bits repeat after short periods, so the word is picked from the high ones.
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return std::string(kWords[(state >> 33) % std::size(kWords)]);
    };
    auto keys = std::make_shared<const RecordKeys>(std::vector<std::string>{"id", "note", "place"});
    for (Book& book : books) {
        RecordBatch batch(keys, kRows);
        for (int i = 0; i < kRows; ++i) {
            auto row = batch.append_row();
            row[0] = Value::u64(static_cast<std::uint64_t>(i));
            row[1] = str(word() + " " + word() + " " + std::to_string(i * 7));
            row[2] = str(word() + "-" + word());
        }
        // Copied out before the batch is moved into the sink. Calling `word` again would not give
        // these texts, as each call advances the generator.
        book.last_note = std::string(batch.row(kRows - 1)[1].as_string());
        book.last_place = std::string(batch.row(kRows - 1)[2].as_string());
        write_held(book.sink, "notes", std::move(batch));
    }

    // Each thread writes only its own element and works on its own sink. The join comes before
    // either result is read, and no assertion runs on the second thread.
    VoidResult saved[2];
    {
        std::thread other([&] { saved[1] = finalize(books[1].sink); });
        saved[0] = finalize(books[0].sink);
        other.join();
    }
    ASSERT_TRUE(saved[0].ok() && saved[1].ok());

    // The header takes row 1, so the last of the 30,000 records, with id 29,999, is on row 30,001.
    const std::string last = std::to_string(kRows + 1);
    for (const Book& book : books) {
        const fs::path path = only_file(book.dir.path);
        EXPECT_EQ(read_workbook(path, "--zip-check"), "parts ok\n");
        read_cells_checked(path);
        const std::string text = read_workbook(path);
        // Looks at both ends of the sheet. A chunk lost, doubled or put out of order in between
        // would break the XML or shift the last row, and the last texts tell the two books apart.
        for (const std::string& line : std::vector<std::string>{
                 "sheet 'notes' rows=" + last + "\n", "  A1 s 'id' bold\n", "  A2 n 0\n", "  A3 n 1\n",
                 "  A" + last + " n " + std::to_string(kRows - 1) + "\n",
                 "  B" + last + " s '" + book.last_note + "'\n", "  C" + last + " s '" + book.last_place + "'\n"})
            EXPECT_NE(text.find(line), std::string::npos) << line << " not in:\n" << text;
    }
}

// A write that fails (here: a file size limit the workbook passes) fails the save with
// the system's text, leaves no file of its own, keeps the workbook that was there
// before, and holds no descriptor afterwards. Runs in a child process, which alone gets
// the limit.
TEST(ExcelSinkWorkbookDeathTest, FailedWriteFailsTheSaveAndKeepsTheTarget) {
    // In this style the child starts the test program afresh instead of going on from a fork,
    // which matters once a process has threads. The child therefore runs the set-up lines below
    // for itself before it reaches the saving code.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempDir tmp;
    const std::string before = "the workbook of an earlier run";
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the save begins.
    std::ofstream(tmp.path / "book.xlsx") << before;
    // The child can report only through its exit code: 0 for a pass, 1 when the save succeeded, 2
    // when the directory holds anything but book.xlsx, 3 when the limit could not be set, 4 for
    // another error text, 5 when the number of open descriptors changed and 6 when the earlier
    // content is gone.
    auto save_under_limit = [&] {
        const FileSizeLimit limit(64 * 1024);
        if (!limit.set()) std::_Exit(3);
        auto sink = excel_sink(tmp.path, "book.xlsx");
        auto keys = std::make_shared<const RecordKeys>(std::vector<std::string>{"id", "note"});
        RecordBatch batch(keys, 20'000);
        std::uint64_t state = 7;
        for (int i = 0; i < 20'000; ++i) {
            // Each note carries a fresh 64-bit number, about 8 bytes that deflate cannot take out.
            // For 20,000 rows that is some 160,000 bytes, well past the limit of 65,536, so the
            // write does fail.
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            auto row = batch.append_row();
            row[0] = Value::u64(static_cast<std::uint64_t>(i));
            row[1] = str("note " + std::to_string(state));  // does not deflate to nothing
        }
        write_held(sink, "notes", std::move(batch));
        // Counted after the batch is taken in and before the save, so a difference afterwards
        // comes from the save alone.
        const std::size_t descriptors = open_descriptors();
        const VoidResult saved = finalize(sink);
        if (saved.ok()) std::_Exit(1);
        if (saved.error().message() != "Write failed: File too large (os error 27)") std::_Exit(4);
        if (open_descriptors() != descriptors) std::_Exit(5);
        if (list_dir(tmp.path) != std::vector<std::string>{"book.xlsx"}) std::_Exit(2);
        std::_Exit(read_file(tmp.path / "book.xlsx") == before ? 0 : 6);
    };
    EXPECT_EXIT(save_under_limit(), ::testing::ExitedWithCode(0), "");
}

// Texts come back as they went in, through both readers: what XML escapes, what it
// cannot hold at all, a literal escape sequence, NUL, and white space at either end.
TEST(ExcelSinkWorkbook, TextsReadBackAsWritten) {
    using namespace std::string_literals;
    // Entry i pairs with entry i of `json_texts` and goes into column i, so the two lists must
    // keep the same length and order. The text with a NUL needs its `s` suffix, because a plain
    // literal would end at the NUL when made into a string.
    const std::vector<std::string> texts = {
        "a<b & c>d \"q\" 'a'",
        "bell\x07 escape\x1b unit\x1f",
        "nul\0inside"s,
        "_x0041_ and _x005F_",
        "  leading and trailing  ",
        "\tTab\n",
        "line\r\nbreaks\rand\nmore",
        "\u00c4rger \u03b2 \u6f22 \U0001F600",
        "a\uFFFEb",
    };
    // The cells, as openpyxl's JSON writes them.
    const std::string json_texts[] = {
        R"("a<b & c>d \"q\" 'a'")",       R"("bell\u0007 escape\u001b unit\u001f")", R"("nul\u0000inside")",
        R"("_x0041_ and _x005F_")",       R"("  leading and trailing  ")",           R"("\tTab\n")",
        R"("line\r\nbreaks\rand\nmore")", "\"\u00c4rger \u03b2 \u6f22 \U0001F600\"", "\"a\uFFFEb\"",
    };
    TempDir tmp;
    SharedSink sink = excel_sink(tmp.path);
    std::vector<std::string> keys;
    // The keys are t1 to t9, whose sorted order is the order of the texts. A tenth text would
    // break this: the sink sorts columns by name, so "t10" would come between "t1" and "t2" and
    // the expected cells would no longer line up.
    RecordBatch batch(std::make_shared<const RecordKeys>([&] {
                          for (std::size_t i = 0; i < texts.size(); ++i) keys.push_back("t" + std::to_string(i + 1));
                          return keys;
                      }()),
                      1);
    auto row = batch.append_row();
    for (std::size_t i = 0; i < texts.size(); ++i) row[i] = str(texts[i]);
    write_held(sink, "texts", std::move(batch));
    ASSERT_TRUE(finalize(sink).ok());

    std::string header, cells;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // One letter is enough for up to 26 columns.
        const std::string column(1, static_cast<char>('A' + i));
        header += "  " + column + "1 s \"" + keys[i] + "\"\n";
        cells += "  " + column + "2 s " + json_texts[i] + "\n";
    }
    EXPECT_EQ(read_cells_checked(only_file(tmp.path)), "sheet \"texts\" rows=2\n" + header + cells);
}

// Only "{timestamp}" is filled in. "{entity}" stays in the name as written, and a pattern without
// an extension gets none added.
TEST(ExcelSinkWorkbook, FileNames) {
    struct Case {
        std::optional<std::string> pattern;
        std::string expected;  // regular expression
    } cases[] = {
        {"export_{timestamp}.xlsx", "export_20[0-9]{6}_[0-9]{6}\\.xlsx"},
        {"{entity}_{timestamp}.xlsx", "\\{entity\\}_20[0-9]{6}_[0-9]{6}\\.xlsx"},
        {"report", "report"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        TempDir tmp;
        SharedSink sink = excel_sink(tmp.path, c.pattern);
        write_held(sink, "t", make_batch({"id"}, {{Value::u64(1)}}));
        ASSERT_TRUE(finalize(sink).ok());
        // Without "{timestamp}" a second finalize writes the same name again, replacing the file.
        if (c.pattern->find("{timestamp}") == std::string::npos) {
            // Patterns with a timestamp are left out, because two saves in different seconds would
            // leave two files and `only_file` would report that. The checks below still expect one
            // file with a header and one record.
            ASSERT_TRUE(finalize(sink).ok());
        }
        const fs::path path = only_file(tmp.path);
        EXPECT_TRUE(std::regex_match(path.filename().string(), std::regex(c.expected))) << path;
        EXPECT_NE(read_workbook(path).find("sheet 't' rows=2\n"), std::string::npos);
        read_cells_checked(path);
    }
}

// An entity without records does not count as content: the save succeeds, but makes no file and
// logs nothing.
TEST(ExcelSinkWorkbook, NothingBufferedWritesNothing) {
    TempDir tmp;
    log::Capture capture;
    SharedSink sink = excel_sink(tmp.path);
    write_held(sink, "t", make_batch({"id"}, {}));
    ASSERT_TRUE(finalize(sink).ok());
    EXPECT_TRUE(list_dir(tmp.path).empty());
    EXPECT_TRUE(capture.lines().empty());
}

TEST(ExcelSinkLimits, RefusedWorkbooksLeaveNoFile) {
    const std::string limits = "Write failed: Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
    const std::string too_long = "Write failed: String exceeds Excel's limit of 32,767 characters.";
    std::vector<std::string> many_keys;
    for (int i = 0; i < 16'385; ++i) many_keys.push_back("c" + std::to_string(i));
    // The header pushes every record down by one, so the last value lands on row 1,048,577, one
    // past the limit.
    std::vector<Value> tall(1'048'576);  // data rows 1 .. 1,048,576; only the last holds a value
    tall.back() = Value::u64(1);

    // A case that sets `file_at_target` must also set `pattern`, because the loop dereferences the
    // pattern to place that file.
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, RecordBatch>> batches;
        std::optional<std::string> pattern;
        std::string message;                   // empty: the workbook is accepted
        std::string directory_at_target = {};  // made before finalize (it stays)
        std::string file_at_target = {};       // a workbook of an earlier run (it stays as it was)
    };
    std::vector<Case> cases;
    cases.push_back({"too_many_columns", {}, std::nullopt, limits});
    // The single record holds no values, so the 16,385 header cells alone pass the limit of 16,384
    // columns.
    cases.back().batches.emplace_back("t", make_batch(many_keys, {{}}));
    cases.push_back({"row_beyond_the_last", {}, std::nullopt, limits});
    cases.back().batches.emplace_back("t", one_column("id", tall));
    cases.push_back({"last_row_fits", {}, std::nullopt, ""});
    // One record fewer puts the last value exactly on row 1,048,576.
    cases.back().batches.emplace_back("t", one_column("id", std::vector<Value>(tall.begin() + 1, tall.end())));
    cases.push_back({"long_text", {}, std::nullopt, too_long});
    cases.back().batches.emplace_back("t", one_column("id", {str(std::string(32'768, 'a'))}));
    cases.push_back({"long_text_at_the_limit_fits", {}, std::nullopt, ""});
    cases.back().batches.emplace_back("t", one_column("id", {str(std::string(32'767, 'a'))}));
    cases.push_back({"long_text_keeps_an_earlier_workbook", {}, "book.xlsx", too_long, {}, "earlier workbook"});
    cases.back().batches.emplace_back("t", one_column("id", {str(std::string(32'768, 'a'))}));
    cases.push_back({"long_text_in_characters_fits", {}, std::nullopt, ""});
    std::string wide;
    // 32,767 characters of two bytes each make 65,534 bytes. The text is accepted, so the limit
    // counts characters, not bytes.
    for (int i = 0; i < 32'767; ++i) wide += "\u00e9";
    cases.back().batches.emplace_back("t", one_column("id", {str(wide)}));
    cases.push_back({"long_column_name", {}, std::nullopt, too_long});
    cases.back().batches.emplace_back("t", make_batch({std::string(32'768, 'k')}, {{}}));
    cases.push_back({"long_nested_text", {}, std::nullopt, too_long});
    // The limit applies to the JSON text that goes into the cell: 32,766 letters, two quotes and
    // two brackets make 32,770 characters, although the string inside would fit by itself.
    cases.back().batches.emplace_back("t", one_column("id", {arr({str(std::string(32'766, 'a'))})}));
    cases.push_back({"blank_sheet_name", {}, std::nullopt, "Write failed: Worksheet name '' cannot be blank."});
    // Every character of this name is dropped, which leaves nothing to call the sheet.
    cases.back().batches.emplace_back("***", make_batch({"id"}, {{Value::u64(1)}}));
    cases.push_back({"reused_sheet_name",
                     {},
                     std::nullopt,
                     "Write failed: Worksheet name 'orders' has already been used in this workbook."});
    cases.back().batches.emplace_back("Orders", make_batch({"id"}, {{Value::u64(1)}}));
    // "orders!" loses its "!" and then differs from "Orders" only in case, which is not enough to
    // tell two sheets apart. The message names the later one.
    cases.back().batches.emplace_back("orders!", make_batch({"id"}, {{Value::u64(1)}}));
    cases.push_back({"reused_sheet_name_beyond_ascii",
                     {},
                     std::nullopt,
                     "Write failed: Worksheet name '\u00e4rger' has already been used in this workbook."});
    cases.back().batches.emplace_back("\u00c4rger", make_batch({"id"}, {{Value::u64(1)}}));
    cases.back().batches.emplace_back("\u00e4rger", make_batch({"id"}, {{Value::u64(1)}}));
    cases.push_back(
        {"blank_name_comes_before_the_save", {}, std::nullopt, "Write failed: Worksheet name '' cannot be blank."});
    cases.back().batches.emplace_back("a", make_batch({"id"}, {{Value::u64(1)}}));
    cases.back().batches.emplace_back("A", make_batch({"id"}, {{Value::u64(1)}}));
    // "a" and "A" already clash, yet the expected error is the blank name that comes after them. A
    // blank name is therefore refused before the clash is reported, whatever the order of the
    // entities.
    cases.back().batches.emplace_back("-", make_batch({"id"}, {{Value::u64(1)}}));
    cases.push_back({"pattern_climbs_out",
                     {},
                     "../book.xlsx",
                     "File error: Invalid file name '../book.xlsx': it must not contain a '..' component"});
    cases.back().batches.emplace_back("t", make_batch({"id"}, {{Value::u64(1)}}));
    cases.push_back({"absolute_pattern",
                     {},
                     "/tmp/book.xlsx",
                     "File error: Invalid file name '/tmp/book.xlsx': it must be relative to the output directory"});
    cases.back().batches.emplace_back("t", make_batch({"id"}, {{Value::u64(1)}}));
    // An empty pattern is not the same as no pattern: it is refused and does not fall back to the
    // sink's own name.
    cases.push_back({"empty_pattern", {}, "", "File error: Invalid file name: it is empty"});
    cases.back().batches.emplace_back("t", make_batch({"id"}, {{Value::u64(1)}}));
    // The sink does not create directories named in the pattern, so the system's error for the
    // missing one comes through.
    cases.push_back(
        {"file_cannot_be_created", {}, "missing/book.xlsx", "Write failed: No such file or directory (os error 2)"});
    cases.back().batches.emplace_back("t", make_batch({"id"}, {{Value::u64(1)}}));
    cases.push_back(
        {"target_is_a_directory", {}, "book.xlsx", "Write failed: Is a directory (os error 21)", "book.xlsx"});
    cases.back().batches.emplace_back("t", make_batch({"id"}, {{Value::u64(1)}}));

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        log::Capture capture(log::Level::Info);
        SharedSink sink = excel_sink(tmp.path, c.pattern);
        if (!c.directory_at_target.empty()) fs::create_directory(tmp.path / c.directory_at_target);
        if (!c.file_at_target.empty()) std::ofstream(tmp.path / *c.pattern) << c.file_at_target;
        // Moves the batches out of the case, so a case can be run only once and the loop needs it
        // non-const.
        for (auto& [entity, batch] : c.batches) write_held(sink, entity, std::move(batch));
        const std::size_t descriptors = open_descriptors();
        auto r = finalize(sink);
        EXPECT_EQ(open_descriptors(), descriptors);
        if (c.message.empty()) {
            // The message is evaluated only when the assertion fails, so `error()` is not called
            // on a successful result. A failure here ends the whole test, and the cases after it
            // do not run.
            ASSERT_TRUE(r.ok()) << r.error().message();
            ASSERT_EQ(list_dir(tmp.path).size(), 1u);
            read_cells_checked(tmp.path / list_dir(tmp.path)[0]);
            // The checks below are for refused workbooks. A saved one does write log lines, so the
            // last of them would fail.
            continue;
        }
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message(), c.message);
        // Neither a workbook nor a temporary file.
        if (!c.file_at_target.empty()) {
            // The listing must hold the earlier workbook and nothing else, which rules out a
            // leftover temporary file as well as a lost target.
            EXPECT_EQ(list_dir(tmp.path), std::vector<std::string>{*c.pattern});
            EXPECT_EQ(read_file(tmp.path / *c.pattern), c.file_at_target);
        } else if (c.directory_at_target.empty()) {
            EXPECT_TRUE(list_dir(tmp.path).empty());
        } else {
            EXPECT_EQ(list_dir(tmp.path), std::vector<std::string>{c.directory_at_target});
        }
        // A refused save must not claim any sheet as written, not even those that were in order
        // before the one that failed.
        EXPECT_TRUE(capture.lines().empty());
    }
}
