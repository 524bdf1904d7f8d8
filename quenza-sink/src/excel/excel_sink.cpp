#include "quenza-sink/excel_sink.hpp"

#include <xlsxwriter.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "../entity_buffers.hpp"
#include "../thread_buffer.hpp"
#include "quenza-model/utf8.hpp"
#include "cell_arena.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/file_sink.hpp"
#include "sheet_name.hpp"
#include "workbook_stdio.hpp"
#include "workbook_zip.hpp"

namespace quenza::sink {
namespace {

constexpr std::string_view kTarget = "quenza_sink::excel";

// Links the deflating of workbook_zip.cpp into every program that writes workbooks.
[[gnu::used]] bool (*const kWorkbookZip)() noexcept = workbook_zip_uses_fast_level;
// Links the bigger stdio buffers of workbook_stdio.cpp the same way.
[[gnu::used]] std::uint64_t (*const kWorkbookStdio)() noexcept = workbook_files_buffered;
constexpr std::uint64_t kMaxRows = 1'048'576;
constexpr std::size_t kMaxColumns = 16'384;
constexpr std::size_t kMaxTextChars = 32'767;
constexpr std::string_view kLimitsText = "Row or column exceeds Excel's allowed limits (1,048,576 x 16,384).";
constexpr std::string_view kTextLimitText = "String exceeds Excel's limit of 32,767 characters.";

struct EntityCells {
    std::vector<CellSegment> segments;
    std::uint64_t records = 0;
};

SinkError writer_error(lxw_error err) { return SinkError::write_failed(lxw_strerror(err)); }

bool text_too_long(std::string_view text) noexcept {
    // Only a text of more bytes than the limit can hold more characters than it.
    return text.size() > kMaxTextChars && utf8::length(text) > kMaxTextChars;
}

// Owns a workbook until it is saved; an unsaved workbook is freed without writing anything.
class Workbook {
public:
    explicit Workbook(lxw_workbook* wb) : wb_(wb) {}
    ~Workbook() {
        if (wb_) lxw_workbook_free(wb_);
    }
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;
    lxw_workbook* get() const noexcept { return wb_; }
    //! Writes the package and frees the workbook. A write to one of the workbook
    //! writer's own files that failed on this thread since the workbook was made
    //! (which it does not notice itself) fails the save.
    VoidResult save() {
        lxw_workbook* wb = wb_;
        wb_ = nullptr;
        errno = 0;
        const lxw_error err = workbook_close(wb);
        const int os_errno = errno;
        const int file_error = take_workbook_file_error();
        if (err == LXW_NO_ERROR) {
            if (file_error == kUnknownFileError)
                return make_err(SinkError::write_failed("The workbook's temporary files could not be written"));
            if (file_error != 0) return make_err(SinkError::write_failed(os_error_text(file_error)));
            return {};
        }
        if (err == LXW_ERROR_CREATING_XLSX_FILE && os_errno != 0)
            return make_err(SinkError::write_failed(os_error_text(os_errno)));
        return make_err(writer_error(err));
    }

private:
    lxw_workbook* wb_;
};

// Writes one entity's sheet: the bold header of the sorted union of its keys, the column
// widths, then the rows in arrival order. With a null worksheet the cells are only
// checked against the workbook's limits (the workbook is already known to be refused at
// save, and an error in a later sheet would have come first).
VoidResult write_entity_sheet(lxw_worksheet* ws, lxw_format* bold, const EntityCells& entity) {
    // Columns: the union of the keys of the entity's batches, byte order.
    std::vector<const std::string*> columns;
    std::unordered_map<const RecordKeys*, std::vector<lxw_col_t>> placement;
    for (const CellSegment& seg : entity.segments) {
        if (!seg.keys || !placement.emplace(seg.keys.get(), std::vector<lxw_col_t>{}).second) continue;
        for (const std::string& name : seg.keys->names()) columns.push_back(&name);
    }
    std::sort(columns.begin(), columns.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    columns.erase(std::unique(columns.begin(), columns.end(),
                              [](const std::string* a, const std::string* b) { return *a == *b; }),
                  columns.end());
    for (auto& [keys, cols] : placement) {
        cols.reserve(keys->size());
        for (const std::string& name : keys->names()) {
            auto it = std::lower_bound(columns.begin(), columns.end(), name,
                                       [](const std::string* a, const std::string& b) { return *a < b; });
            cols.push_back(static_cast<lxw_col_t>(it - columns.begin()));
        }
    }

    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (i >= kMaxColumns) return make_err(SinkError::write_failed(std::string(kLimitsText)));
        if (text_too_long(*columns[i])) return make_err(SinkError::write_failed(std::string(kTextLimitText)));
        if (!ws) continue;
        if (lxw_error err = worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), columns[i]->c_str(), bold))
            return make_err(writer_error(err));
        const double width = static_cast<double>(std::clamp<std::size_t>(columns[i]->size(), 15, 50));
        auto col = static_cast<lxw_col_t>(i);
        if (lxw_error err = worksheet_set_column(ws, col, col, width, nullptr)) return make_err(writer_error(err));
    }

    std::uint64_t row = 1;
    for (const CellSegment& seg : entity.segments) {
        static const std::vector<lxw_col_t> no_columns;
        const auto& cols = seg.keys ? placement[seg.keys.get()] : no_columns;
        CellReader reader(seg.bytes);
        for (std::uint64_t r = 0; r < seg.rows; ++r, ++row) {
            for (lxw_col_t col : cols) {
                const Cell cell = reader.next();
                if (cell.kind == CellKind::Empty) continue;
                if (row >= kMaxRows) return make_err(SinkError::write_failed(std::string(kLimitsText)));
                if (cell.kind == CellKind::Text && text_too_long(cell.text))
                    return make_err(SinkError::write_failed(std::string(kTextLimitText)));
                if (!ws) continue;
                const auto at = static_cast<lxw_row_t>(row);
                lxw_error err = LXW_NO_ERROR;
                switch (cell.kind) {
                    case CellKind::False: err = worksheet_write_boolean(ws, at, col, 0, nullptr); break;
                    case CellKind::True: err = worksheet_write_boolean(ws, at, col, 1, nullptr); break;
                    case CellKind::Number: err = worksheet_write_number(ws, at, col, cell.number, nullptr); break;
                    case CellKind::Text: err = worksheet_write_string(ws, at, col, cell.text.data(), nullptr); break;
                    case CellKind::Empty: break;
                }
                if (err != LXW_NO_ERROR) return make_err(writer_error(err));
            }
        }
    }
    return {};
}

class ExcelSink final : public FileSink {
public:
    ExcelSink(std::filesystem::path output_dir, SinkConfig config)
        : FileSink(std::move(output_dir), std::move(config), {"Excel", kTarget}) {}

    Result<WriteResult, SinkError> write_batch(std::string_view entity_name, RecordBatch records) override {
        if (records.empty()) return WriteResult{};
        // Encoded outside the lock; the lock covers only handing the segment over.
        ThreadBuffer<1> encoded;
        encode_cells(encoded.text(), records);
        CellSegment segment{records.keys_ptr(), records.size(), std::string(encoded.text())};
        {
            std::lock_guard lock(mutex_);
            EntityCells& entity = buffers_.get_or_create(entity_name);
            entity.segments.push_back(std::move(segment));
            entity.records += records.size();
        }
        return WriteResult{records.size(), 0, std::nullopt, std::nullopt, 0};
    }

    VoidResult finalize() override {
        const auto start = std::chrono::steady_clock::now();
        std::lock_guard lock(mutex_);
        if (buffers_.empty()) return {};

        const std::string timestamp = format_file_timestamp(std::chrono::system_clock::now());
        const auto& pattern = config().file_name_pattern;
        std::string file_name = pattern ? replace_all(*pattern, "{timestamp}", timestamp) : "output_" + timestamp + ".xlsx";
        auto path = join_inside(output_dir(), file_name);
        if (!path.ok()) return make_err(std::move(path).error());

        // The workbook is saved beside its target and renamed into place, so a reader
        // never sees half a workbook and a failure leaves none.
        auto file = AtomicFile::create(*path);
        if (!file.ok()) return make_err(SinkError::write_failed(os_text_of(file.error())));

        std::string tmpdir = output_dir().string();
        lxw_workbook_options options{};
        options.constant_memory = LXW_TRUE;  // rows go to disk as they are written, sheet by sheet
        options.tmpdir = tmpdir.empty() ? nullptr : tmpdir.data();
        take_workbook_file_error();  // what an earlier workbook on this thread left
        Workbook workbook(workbook_new_opt(file->temp_path().c_str(), &options));
        if (!workbook.get()) return make_err(writer_error(LXW_ERROR_MEMORY_MALLOC_FAILED));
        lxw_format* bold = workbook_add_format(workbook.get());
        format_set_bold(bold);

        std::vector<std::string> used_names;  // lower case
        std::optional<SinkError> reused;      // reported where the save would report it
        std::uint64_t total = 0;
        for (const auto& [entity_name, entity] : buffers_.items()) {
            const std::string sheet_name = sanitize_sheet_name(entity_name);
            if (sheet_name.empty())
                return make_err(SinkError::write_failed("Worksheet name '' cannot be blank."));
            std::string lower = lowercase_sheet_name(sheet_name);
            if (!reused && std::find(used_names.begin(), used_names.end(), lower) != used_names.end())
                reused = SinkError::write_failed("Worksheet name '" + lower + "' has already been used in this workbook.");
            used_names.push_back(std::move(lower));

            lxw_worksheet* ws = nullptr;
            if (!reused) {
                ws = workbook_add_worksheet(workbook.get(), sheet_name.c_str());
                if (!ws) return make_err(writer_error(LXW_ERROR_CREATING_TMPFILE));
            }
            if (auto written = write_entity_sheet(ws, bold, entity); !written.ok()) return written;
            log::debug(kTarget, "Wrote {} records to sheet '{}'", entity.records, entity_name);
            total += entity.records;
        }
        if (reused) return make_err(std::move(*reused));

        if (auto saved = workbook.save(); !saved.ok()) return saved;
        // A target that cannot take the file is a failed save, as when the file cannot be created.
        if (auto committed = file->commit(); !committed.ok()) {
            if (committed.error().kind != SinkError::Kind::FileError) return committed;
            return make_err(SinkError::write_failed(os_text_of(committed.error())));
        }
        std::error_code ec;
        std::uintmax_t size = std::filesystem::file_size(*path, ec);
        if (ec) size = 0;
        log::info(kTarget, "Wrote {} total records to {} ({} bytes) in {}ms", total, path->string(), size,
                  elapsed_ms(start));
        return {};
    }

    SinkType sink_type() const override { return SinkType::Excel; }

private:
    // The system's text inside "Failed to create file: {}".
    static std::string os_text_of(const SinkError& error) {
        constexpr std::string_view prefix = "Failed to create file: ";
        std::string_view detail = error.detail;
        if (detail.substr(0, prefix.size()) == prefix) detail.remove_prefix(prefix.size());
        return std::string(detail);
    }

    std::mutex mutex_;
    EntityBuffers<EntityCells> buffers_;  //!< guarded by mutex_
};

}  // namespace

std::unique_ptr<Sink> make_excel_sink(std::filesystem::path output_dir, SinkConfig config) {
    return std::make_unique<ExcelSink>(std::move(output_dir), std::move(config));
}

}  // namespace quenza::sink
