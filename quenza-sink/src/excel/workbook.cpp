/*
 * Writes a workbook as a zip container of XML parts, with the sheets' rows formatted and
 * compressed on a shared pool of workers. Sheets are collected first and save does the rest: it
 * checks the names, adds the small fixed parts, then streams each sheet as head, row chunks and
 * tail through a deflater into one zip entry. The number of a sheet's part and its relationship id
 * both come from its position, so the functions that build the package parts must agree on them.
 * The first error ends the save, and the caller then has to discard the file.
 */
#include "workbook.hpp"

#include <algorithm>
#include <ctime>
#include <deque>
#include <optional>
#include <thread>

#include <fmt/format.h>

#include "chunked_deflater.hpp"
#include "quenza-model/utf8.hpp"
#include "sheet_name.hpp"
#include "worker_pool.hpp"
#include "xml_text.hpp"

namespace quenza::sink {
namespace {

constexpr std::string_view kLimitsText = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
constexpr std::string_view kTextLimitText = "String exceeds Excel's limit of 32,767 characters.";
constexpr std::string_view kMemoryText = "Memory allocation failed.";
constexpr std::string_view kCompressText = "Error compressing the workbook.";

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
constexpr std::string_view kMainNs = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelNs = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

constexpr std::string_view kPackageRelationships =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/></Relationships>";

// Format 0 is the default; format 1 the same with the font set to bold (the header).
constexpr std::string_view kStyles =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">"
    "<fonts count=\"2\">"
    "<font><sz val=\"11\"/><color rgb=\"FF000000\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "<font><b/><sz val=\"11\"/><color rgb=\"FF000000\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
    "</fonts>"
    "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
    "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
    "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
    "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
    "<cellXfs count=\"2\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
    "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/></cellXfs>"
    "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
    "</styleSheet>";

std::string escaped(std::string_view text) {
    // Sized for the worst case, since append_xml_text writes through a bare pointer, then cut to
    // what was written.
    std::string out(xml_text_bound(text.size()), '\0');
    out.resize(static_cast<std::size_t>(append_xml_text(out.data(), text) - out.data()));
    return out;
}

// Memory has no case of its own and shares the default. Callers pass real errors, as None would
// also be reported as a lack of memory.
SinkError sheet_error(SheetError error) {
    switch (error) {
        case SheetError::Position: return SinkError::write_failed(std::string(kLimitsText));
        case SheetError::TextLength: return SinkError::write_failed(std::string(kTextLimitText));
        default: return SinkError::write_failed(std::string(kMemoryText));
    }
}

// What Excel refuses as a sheet name, with its text; nothing for a good name.
std::optional<SinkError> name_error(const std::string& name) {
    auto refused = [&](std::string_view why) {
        return SinkError::write_failed(fmt::format("Worksheet name '{}' {}", name, why));
    };
    // This comes first for a reason: front() and back() below need a name that is not empty. A
    // sanitized entity name can be empty, for example when it had nothing but punctuation.
    if (name.empty()) return refused("cannot be blank.");
    // Counts characters, not bytes, in line with the 31 that sanitize_sheet_name keeps.
    if (utf8::length(name) > 31) return refused("exceeds Excel's limit of 31 characters.");
    if (name.find_first_of("[]:*?/\\") != std::string::npos)
        return refused("cannot contain invalid characters: '[ ] : * ? / \\'.");
    if (name.front() == '\'' || name.back() == '\'') return refused("cannot start or end with an apostrophe.");
    return std::nullopt;
}

std::uint32_t dos_now() {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    // The fallback is the earliest date that the DOS format can hold.
    if (!localtime_r(&t, &tm)) return ZipWriter::dos_time_of(1980, 1, 1, 0, 0, 0);
    // The C library counts years from 1900 and months from 0.
    return ZipWriter::dos_time_of(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Cuts a sheet's rows into spans of about `target` bytes of XML, at the marks.
std::vector<RowSpan> cut_rows(const std::vector<SheetBlock>& blocks, std::size_t target) {
    // The spans follow one another without gaps, and one may run across several blocks. A target
    // is overshot by at most the share of one mark, as cuts fall nowhere else.
    std::vector<RowSpan> spans;
    RowSpan span;
    std::uint64_t size = 0;
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        const CellSegment& segment = *blocks[b].segment;
        const std::size_t marks = segment.marks.size();
        for (std::size_t m = 0; m < marks; ++m) {
            const std::uint64_t rows =
                std::min<std::uint64_t>(CellSegment::kRowsPerMark, segment.rows - m * CellSegment::kRowsPerMark);
            // Spreads the segment's bound evenly over its rows. With a bound of 10,000 for 2,500
            // rows and marks 1,000 rows apart, the marks count 4,000, 4,000 and 2,000. A target of
            // 6,000 then cuts after the second mark and leaves 2,000 for the last span.
            size += segment.xml_bound * rows / std::max<std::uint64_t>(segment.rows, 1);
            if (size >= target) {
                span.last_block = b;
                span.end_mark = m + 1;
                spans.push_back(span);
                // The next span starts where this one ended. That may be the end of block b, in
                // which case append_rows passes over the block.
                span = RowSpan{b, m + 1, b, m + 1};
                size = 0;
            }
        }
    }
    // Takes the rows left after the last cut. A size above zero also means that there is at least
    // one block, so back() is valid.
    if (size > 0) {
        span.last_block = blocks.size() - 1;
        span.end_mark = blocks.back().segment->marks.size();
        spans.push_back(span);
    }
    return spans;
}

// A chunk of rows on its way through the workers; stays in place while in flight.
struct RowChunk {
    RowSpan span;
    // Set by the worker that formats the chunk; save looks here for the reason when the deflater
    // reports a failed fill.
    SheetError error = SheetError::None;
};

}  // namespace

WorkerPool& workbook_workers() {
    // One pool for the whole process, started at the first use. hardware_concurrency may return 0
    // when the number is unknown, so at least two threads are asked for.
    static WorkerPool pool(std::max(2u, std::thread::hardware_concurrency()));
    return pool;
}

// The column names are views and the blocks point at segments, so their owners must stay alive and
// unchanged until save returns. ExcelSink holds its lock for that long.
void Workbook::add_sheet(std::string name, std::vector<std::string_view> columns, std::vector<SheetBlock> blocks) {
    sheets_.push_back(Sheet{std::move(name), std::move(columns), std::move(blocks)});
}

std::string Workbook::content_types() const {
    std::string out(kDeclaration);
    out +=
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/xl/workbook.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
        "<Override PartName=\"/xl/styles.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>";
    // The part names count from 1 and must match the entries that save begins and the targets in
    // workbook_relationships.
    for (std::size_t i = 0; i < sheets_.size(); ++i)
        out += fmt::format(
            "<Override PartName=\"/xl/worksheets/sheet{}.xml\" "
            "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>",
            i + 1);
    out += "</Types>";
    return out;
}

std::string Workbook::workbook_part() const {
    std::string out(kDeclaration);
    out += fmt::format("<workbook xmlns=\"{}\" xmlns:r=\"{}\"><bookViews><workbookView/></bookViews><sheets>", kMainNs,
                       kRelNs);
    // The r:id given here is looked up in workbook_relationships, which numbers the sheets in the
    // same way.
    for (std::size_t i = 0; i < sheets_.size(); ++i)
        out +=
            fmt::format("<sheet name=\"{}\" sheetId=\"{}\" r:id=\"rId{}\"/>", escaped(sheets_[i].name), i + 1, i + 1);
    out += "</sheets></workbook>";
    return out;
}

std::string Workbook::workbook_relationships() const {
    std::string out(kDeclaration);
    out += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (std::size_t i = 0; i < sheets_.size(); ++i)
        out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/worksheet\" Target=\"worksheets/sheet{}.xml\"/>",
                           i + 1, kRelNs, i + 1);
    // Takes the first id after the sheets, so that it clashes with none: with two sheets they hold
    // rId1 and rId2, and the styles get rId3.
    out += fmt::format("<Relationship Id=\"rId{}\" Type=\"{}/styles\" Target=\"styles.xml\"/>", sheets_.size() + 1,
                       kRelNs);
    out += "</Relationships>";
    return out;
}

// Checks the first `sheets` sheets, header before rows, and returns the first broken limit.
VoidResult Workbook::check_only(std::size_t sheets) const {
    for (std::size_t i = 0; i < sheets && i < sheets_.size(); ++i) {
        const Sheet& sheet = sheets_[i];
        const SheetXml xml(sheet.columns);
        if (SheetError e = xml.header_error(); e != SheetError::None) return make_err(sheet_error(e));
        if (SheetError e = xml.check_rows(sheet.blocks); e != SheetError::None) return make_err(sheet_error(e));
    }
    return {};
}

VoidResult Workbook::save(AtomicFile& file, const std::function<void(std::size_t)>& sheet_done) {
    chunks_ = 0;
    // Names first: a workbook that will be refused is only checked, cell by cell, up
    // to the sheet that refuses it, so that the errors come in the order of the cells.
    std::optional<std::size_t> bad_name;
    // A repeated name sets this but not bad_name, so the loop goes on: a later name that is bad in
    // itself replaces the refusal.
    std::optional<SinkError> refusal;
    std::vector<std::string> lower_names;
    for (std::size_t i = 0; i < sheets_.size() && !bad_name; ++i) {
        if (auto e = name_error(sheets_[i].name)) {
            bad_name = i;
            refusal = std::move(e);
            break;
        }
        // Compared in lower case, so "Data" and "data" clash, and the message shows the folded
        // name.
        std::string lower = lowercase_sheet_name(sheets_[i].name);
        if (!refusal && std::find(lower_names.begin(), lower_names.end(), lower) != lower_names.end())
            refusal = SinkError::write_failed(
                fmt::format("Worksheet name '{}' has already been used in this workbook.", lower));
        lower_names.push_back(std::move(lower));
    }
    if (refusal) {
        // A broken limit in a cell takes precedence over the name. For a bad name the sheets
        // before it are checked; for a repeated name, all of them.
        if (auto checked = check_only(bad_name.value_or(sheets_.size())); !checked.ok()) return checked;
        return make_err(std::move(*refusal));
    }

    // Keeps the file's own error, since the callback can tell the zip writer no more than that the
    // write failed.
    std::optional<SinkError> file_error;
    ZipWriter zip(
        [&](const unsigned char* data, std::size_t size) {
            auto written = file.write(std::string_view(reinterpret_cast<const char*>(data), size));
            if (written.ok()) return true;
            file_error = std::move(written).error();
            return false;
        },
        dos_now(), options_.zip64_from);
    // A failed file write is the cause behind the zip error, so it is reported first. The error is
    // moved out, so each call must end the save.
    auto zip_failed = [&]() -> VoidResult {
        if (file_error) return make_err(std::move(*file_error));
        switch (zip.error()) {
            case ZipWriter::Error::Deflate: return make_err(SinkError::write_failed(std::string(kCompressText)));
            default: return make_err(SinkError::write_failed("Error writing the workbook's zip container."));
        }
    };

    // The || chain stops at the first part that fails, so zip_failed sees that part's error.
    if (!zip.add("[Content_Types].xml", content_types()) || !zip.add("_rels/.rels", kPackageRelationships) ||
        !zip.add("xl/workbook.xml", workbook_part()) ||
        !zip.add("xl/_rels/workbook.xml.rels", workbook_relationships()) || !zip.add("xl/styles.xml", kStyles))
        return zip_failed();

    WorkerPool& workers = workbook_workers();
    for (std::size_t i = 0; i < sheets_.size(); ++i) {
        const Sheet& sheet = sheets_[i];
        const SheetXml xml(sheet.columns);
        // Has to pass before any rows are formatted, because the column letters stop at the column
        // limit.
        if (SheetError e = xml.header_error(); e != SheetError::None) return make_err(sheet_error(e));

        const std::vector<RowSpan> spans =
            sheet.blocks.empty() ? std::vector<RowSpan>{} : cut_rows(sheet.blocks, options_.chunk_bytes);
        // An upper bound on the entry's size, needed before the sheet has been formatted. For
        // 1,048,576 bytes in 3 spans, the step below adds 1,024 + 64 * 5 + 1 = 1,345.
        std::uint64_t bound = xml.head_bound();
        for (const SheetBlock& block : sheet.blocks) bound += block.segment->xml_bound;
        // Deflate adds at most a few bytes per 16 KiB, and a flush marker per chunk.
        bound += bound / 1024 + 64 * (spans.size() + 2) + 1;

        // The entry is opened before its contents are known; the checksum and the real size follow
        // at zip.end.
        if (!zip.begin(fmt::format("xl/worksheets/sheet{}.xml", i + 1), bound)) return zip_failed();
        std::deque<RowChunk> chunks;  // in place while the workers use it: outlives the deflater
        ChunkedDeflater deflater(workers,
                                 [&zip](const unsigned char* data, std::size_t size) { return zip.write(data, size); });
        bool ok = true;
        {
            ByteBuffer head;
            // If the deflater has no error of its own, the head did not fit in memory, which the
            // check below reports.
            ok = xml.append_head(head) && deflater.write(head.data(), head.size());
            if (!ok && deflater.error() == ChunkedDeflater::Error::None)
                return make_err(SinkError::write_failed(std::string(kMemoryText)));
        }
        const std::span<const SheetBlock> blocks(sheet.blocks);
        for (std::size_t s = 0; ok && s < spans.size(); ++s) {
            // A deque does not move its elements when it grows at the end, so the reference stays
            // valid for the worker while later chunks are added.
            RowChunk& chunk = chunks.emplace_back(RowChunk{spans[s]});
            // The chunk is captured by reference so that its error gets back to this function. A
            // false result stops the deflater with a Fill error.
            ok = deflater.write_filled([&xml, blocks, &chunk](ByteBuffer& input) {
                chunk.error = xml.append_rows(input, blocks, chunk.span);
                return chunk.error == SheetError::None;
            });
        }
        if (ok) {
            ByteBuffer tail;
            ok = SheetXml::append_tail(tail) && deflater.write(tail.data(), tail.size()) && deflater.finish();
        }
        if (!ok) {
            switch (deflater.error()) {
                case ChunkedDeflater::Error::Fill:
                    // Chunks are in sheet order, so the error reported is the earliest one
                    // recorded, whichever worker finished first.
                    for (const RowChunk& chunk : chunks)
                        if (chunk.error != SheetError::None) return make_err(sheet_error(chunk.error));
                    return make_err(SinkError::write_failed(std::string(kMemoryText)));
                case ChunkedDeflater::Error::Output: return zip_failed();
                case ChunkedDeflater::Error::Memory: return make_err(SinkError::write_failed(std::string(kMemoryText)));
                default: return make_err(SinkError::write_failed(std::string(kCompressText)));
            }
        }
        chunks_ += deflater.chunks_dispatched();
        // The checksum and the input size cover the whole sheet, so they are read after finish()
        // has succeeded.
        if (!zip.end(deflater.crc(), deflater.input_size())) return zip_failed();
        // Called as each sheet's entry is closed, before the container is finished, so a save can
        // still fail after it.
        if (sheet_done) sheet_done(i);
    }
    // Without this step the container is incomplete. Committing the file is left to the caller.
    if (!zip.finish()) return zip_failed();
    return {};
}

}  // namespace quenza::sink
