// The workbook writer on its own: the container's ZIP64 records with a lowered
// threshold (a real workbook over 4 GiB is too big for a test), rows cut into chunks
// for the workers, and the order of its errors. Every workbook is read back by two
// independent readers, every part checked against its CRC-32.
#include "excel/workbook.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "excel/zip_writer.hpp"
#include "../file_sinks_support.hpp"
#include "workbook_readers.hpp"

using namespace quenza;
using namespace quenza::sink;
using namespace quenza::sink::testing;

namespace {

// Sheets built from batches as the sink builds them; the batches' cells stay here.
class Sheets {
public:
    //! A sheet with the columns "id" and "note" and `rows` rows, in batches of 1000;
    //! `long_text_row`, when set, gets a note one character too long.
    void add(Workbook& workbook, std::string name, std::uint64_t rows, std::uint64_t long_text_row = 0) {
        auto keys = std::make_shared<const RecordKeys>(std::vector<std::string>{"note", "id"});
        std::vector<SheetBlock> blocks;
        for (std::uint64_t first = 0; first < rows; first += 1000) {
            const std::uint64_t n = std::min<std::uint64_t>(1000, rows - first);
            RecordBatch batch(keys, n);
            for (std::uint64_t i = first; i < first + n; ++i) {
                auto row = batch.append_row();
                row[0] = Value::string(i + 1 == long_text_row ? std::string(kMaxTextChars + 1, 'x')
                                                              : "note " + std::to_string(i) + " <&>");
                row[1] = Value::u64(i);
            }
            CellSegment& segment = segments_.emplace_back(encode_cells(batch, bytes_.emplace_back()));
            segment.bytes = bytes_.back();
            blocks.push_back(SheetBlock{&segment, {0, 1}, first + 1});  // id, note
        }
        workbook.add_sheet(std::move(name), {kId, kNote}, std::move(blocks));
    }

private:
    static constexpr std::string_view kId = "id";
    static constexpr std::string_view kNote = "note";
    std::deque<CellSegment> segments_;
    std::deque<std::string> bytes_;
};

struct Saved {
    VoidResult result;
    fs::path path;
};

Saved save(Workbook& workbook, const fs::path& dir) {
    const fs::path path = dir / "book.xlsx";
    auto file = AtomicFile::create(path);
    if (!file.ok()) return {make_err(file.error()), path};
    VoidResult result = workbook.save(*file);
    if (result.ok()) result = file->commit();
    return {std::move(result), path};
}

}  // namespace

TEST(Workbook, Zip64RecordsFromTheThreshold) {
    struct Case {
        const char* name;
        std::uint64_t zip64_from;
        std::string layout;
    } cases[] = {
        {"default_threshold_no_zip64_anywhere", ZipWriter::kZip64From,
         "parts ok\n"
         "[Content_Types].xml central64=0 local64=0 descriptor=0\n"
         "_rels/.rels central64=0 local64=0 descriptor=0\n"
         "xl/workbook.xml central64=0 local64=0 descriptor=0\n"
         "xl/_rels/workbook.xml.rels central64=0 local64=0 descriptor=0\n"
         "xl/styles.xml central64=0 local64=0 descriptor=0\n"
         "xl/worksheets/sheet1.xml central64=0 local64=0 descriptor=1\n"
         "xl/worksheets/sheet2.xml central64=0 local64=0 descriptor=1\n"
         "zip64 end records no\n"},
        // The first sheet may pass it: both sizes in its local and central records. The
        // second, small, starts past it (its offset in ZIP64), as does the directory.
        {"sheets_pass_the_threshold", 4096,
         "parts ok\n"
         "[Content_Types].xml central64=0 local64=0 descriptor=0\n"
         "_rels/.rels central64=0 local64=0 descriptor=0\n"
         "xl/workbook.xml central64=0 local64=0 descriptor=0\n"
         "xl/_rels/workbook.xml.rels central64=0 local64=0 descriptor=0\n"
         "xl/styles.xml central64=0 local64=0 descriptor=0\n"
         "xl/worksheets/sheet1.xml central64=2 local64=2 descriptor=1\n"
         "xl/worksheets/sheet2.xml central64=1 local64=0 descriptor=1\n"
         "zip64 end records yes\n"},
        // Everything passes it, the first offset (0) too.
        {"everything_passes_the_threshold", 0,
         "parts ok\n"
         "[Content_Types].xml central64=3 local64=2 descriptor=0\n"
         "_rels/.rels central64=3 local64=2 descriptor=0\n"
         "xl/workbook.xml central64=3 local64=2 descriptor=0\n"
         "xl/_rels/workbook.xml.rels central64=3 local64=2 descriptor=0\n"
         "xl/styles.xml central64=3 local64=2 descriptor=0\n"
         "xl/worksheets/sheet1.xml central64=3 local64=2 descriptor=1\n"
         "xl/worksheets/sheet2.xml central64=3 local64=2 descriptor=1\n"
         "zip64 end records yes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        Sheets sheets;
        Workbook workbook(WorkbookOptions{c.zip64_from, 16 * 1024});
        sheets.add(workbook, "first", 2500);
        sheets.add(workbook, "second", 3);
        const Saved saved = save(workbook, tmp.path);
        ASSERT_TRUE(saved.result.ok()) << saved.result.error().message();
        EXPECT_GT(workbook.chunks_in_parallel(), 4u);  // the first sheet's rows, in pieces

        EXPECT_EQ(read_workbook(saved.path, "--zip64"), c.layout);
        EXPECT_EQ(read_cells_checked(saved.path),
                  "sheet \"first\" rows=2501\n"
                  "  A1 s \"id\"\n  B1 s \"note\"\n"
                  "  A2 n 0\n  B2 s \"note 0 <&>\"\n"
                  "  A3 n 1\n  B3 s \"note 1 <&>\"\n"
                  "  A4 n 2\n  B4 s \"note 2 <&>\"\n"
                  "  A5 n 3\n  B5 s \"note 3 <&>\"\n"
                  "  A2501 n 2499\n  B2501 s \"note 2499 <&>\"\n"
                  "sheet \"second\" rows=4\n"
                  "  A1 s \"id\"\n  B1 s \"note\"\n"
                  "  A2 n 0\n  B2 s \"note 0 <&>\"\n"
                  "  A3 n 1\n  B3 s \"note 1 <&>\"\n"
                  "  A4 n 2\n  B4 s \"note 2 <&>\"\n");
    }
}

// A part that grows past the bound it was opened with would need ZIP64 records its
// local header does not have: the container fails instead of being written wrong.
TEST(ZipWriter, PartPastItsBoundFailsTheContainer) {
    std::string out;
    ZipWriter zip(
        [&out](const unsigned char* data, std::size_t size) {
            out.append(reinterpret_cast<const char*>(data), size);
            return true;
        },
        ZipWriter::dos_time_of(2026, 12, 16, 12, 0, 0));
    ASSERT_TRUE(zip.begin("part", 16));
    const unsigned char data[16] = {};
    ASSERT_TRUE(zip.write(data, sizeof data));
    EXPECT_FALSE(zip.end(0, 16));
    EXPECT_EQ(zip.error(), ZipWriter::Error::Bound);
    EXPECT_FALSE(zip.finish());
}

// The first error in the order of the cells wins, as if the sheets were written one
// cell after the other: rows are formatted in chunks on several threads, and names
// are checked before any part is written.
TEST(Workbook, FirstErrorInCellOrder) {
    const std::string too_long = "Write failed: String exceeds Excel's limit of 32,767 characters.";
    struct SheetInput {
        std::string name;
        std::uint64_t rows;
        std::uint64_t long_text_row;
    };
    struct Case {
        const char* name;
        std::vector<SheetInput> sheets;
        std::string message;
    } cases[] = {
        {"long_text_in_a_late_chunk", {{"a", 5000, 4321}}, too_long},
        {"long_text_before_a_blank_name", {{"a", 3000, 2999}, {"", 10, 0}}, too_long},
        {"blank_name_before_cells_of_later_sheets",
         {{"a", 3000, 0}, {"", 10, 0}, {"c", 10, 2}},
         "Write failed: Worksheet name '' cannot be blank."},
        {"long_text_before_a_reused_name", {{"a", 10, 0}, {"A", 3000, 2500}}, too_long},
        {"reused_name_after_every_cell",
         {{"Sales", 10, 0}, {"sALES", 3000, 0}},
         "Write failed: Worksheet name 'sales' has already been used in this workbook."},
        {"name_too_long",
         {{std::string(32, 'n'), 1, 0}},
         "Write failed: Worksheet name '" + std::string(32, 'n') + "' exceeds Excel's limit of 31 characters."},
        {"name_with_a_colon",
         {{"a:b", 1, 0}},
         "Write failed: Worksheet name 'a:b' cannot contain invalid characters: '[ ] : * ? / \\'."},
        {"name_with_an_apostrophe",
         {{"'a", 1, 0}},
         "Write failed: Worksheet name ''a' cannot start or end with an apostrophe."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir tmp;
        Sheets sheets;
        Workbook workbook(WorkbookOptions{ZipWriter::kZip64From, 8 * 1024});
        for (const SheetInput& s : c.sheets) sheets.add(workbook, s.name, s.rows, s.long_text_row);
        const Saved saved = save(workbook, tmp.path);
        ASSERT_FALSE(saved.result.ok());
        EXPECT_EQ(saved.result.error().message(), c.message);
        EXPECT_TRUE(list_dir(tmp.path).empty());
    }
}
