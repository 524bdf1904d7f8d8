#include "quenza-sink/excel_sink.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "../entity_buffers.hpp"
#include "../thread_buffer.hpp"
#include "block_arena.hpp"
#include "cell_arena.hpp"
#include "quenza-model/log.hpp"
#include "quenza-sink/file_sink.hpp"
#include "sheet_name.hpp"
#include "workbook.hpp"

namespace quenza::sink {
namespace {

constexpr std::string_view kTarget = "quenza_sink::excel";

struct EntityCells {
    std::vector<CellSegment> segments;
    std::uint64_t records = 0;
};

// A failed file operation as this sink reports it: a write failure with the system's text.
SinkError as_write_failure(SinkError error) {
    if (error.os_errno != 0) {
        const int os_errno = error.os_errno;
        error = SinkError::write_failed(os_error_text(os_errno));
        error.os_errno = os_errno;
    }
    error.kind = SinkError::Kind::WriteFailed;
    return error;
}

// The sheet of one entity: the header is the union of the keys of its batches in byte
// order, and each batch's cells (encoded in the byte order of its own keys) go to the
// header's columns of their keys.
struct SheetPlan {
    std::vector<std::string_view> columns;
    std::vector<SheetBlock> blocks;
};

SheetPlan plan_sheet(const EntityCells& entity) {
    SheetPlan plan;
    std::unordered_map<const RecordKeys*, std::vector<std::uint32_t>> placement;
    for (const CellSegment& seg : entity.segments) {
        if (!seg.keys || !placement.emplace(seg.keys.get(), std::vector<std::uint32_t>{}).second) continue;
        for (const std::string& name : seg.keys->names()) plan.columns.emplace_back(name);
    }
    std::sort(plan.columns.begin(), plan.columns.end());
    plan.columns.erase(std::unique(plan.columns.begin(), plan.columns.end()), plan.columns.end());
    for (auto& [keys, cols] : placement) {
        cols.reserve(keys->size());
        for (std::size_t k : keys->sorted_order()) {
            auto it = std::lower_bound(plan.columns.begin(), plan.columns.end(), std::string_view((*keys)[k]));
            cols.push_back(static_cast<std::uint32_t>(it - plan.columns.begin()));
        }
    }
    std::uint64_t row = 1;
    plan.blocks.reserve(entity.segments.size());
    for (const CellSegment& seg : entity.segments) {
        SheetBlock block;
        block.segment = &seg;
        if (seg.keys) block.columns = placement[seg.keys.get()];
        block.first_row = row;
        row += seg.rows;
        plan.blocks.push_back(std::move(block));
    }
    return plan;
}

class ExcelSink final : public FileSink {
public:
    ExcelSink(std::filesystem::path output_dir, SinkConfig config)
        : FileSink(std::move(output_dir), std::move(config), {"Excel", kTarget}) {}

    Result<WriteResult, SinkError> write_batch(std::string_view entity_name, RecordBatch records) override {
        if (records.empty()) return WriteResult{};
        // Encoded and copied in outside the lock, which covers only taking room in the
        // arena and filing the segment: fresh pages faulted in under it (huge pages may
        // wait for the kernel to compact memory) would hold every other writer up.
        ThreadBuffer<1> encoded;
        CellSegment segment = encode_cells(records, encoded.text());
        const std::string& text = encoded.text();
        char* at = nullptr;
        {
            std::lock_guard lock(mutex_);
            at = cells_.allocate(text.size());
        }
        if (!at) throw std::bad_alloc();
        if (!text.empty()) std::memcpy(at, text.data(), text.size());
        segment.bytes = std::string_view(at, text.size());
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
        std::string file_name =
            pattern ? replace_all(*pattern, "{timestamp}", timestamp) : "output_" + timestamp + ".xlsx";
        auto path = join_inside(output_dir(), file_name);
        if (!path.ok()) return make_err(std::move(path).error());

        // The workbook goes into a temporary file beside its target and is put in place
        // when complete: a reader never sees half a workbook, a failure leaves none and
        // an existing file of that name stays as it was.
        auto file = AtomicFile::create(*path);
        if (!file.ok()) return make_err(as_write_failure(std::move(file).error()));

        Workbook workbook;
        std::uint64_t total = 0;
        for (const auto& [entity_name, entity] : buffers_.items()) {
            SheetPlan plan = plan_sheet(entity);
            workbook.add_sheet(sanitize_sheet_name(entity_name), std::move(plan.columns), std::move(plan.blocks));
            total += entity.records;
        }
        auto saved = workbook.save(*file, [this](std::size_t i) {
            const auto& [entity_name, entity] = buffers_.items()[i];
            log::debug(kTarget, "Wrote {} records to sheet '{}'", entity.records, entity_name);
        });
        if (!saved.ok()) return saved;
        if (auto committed = file->commit(); !committed.ok())
            return make_err(as_write_failure(std::move(committed).error()));

        std::error_code ec;
        std::uintmax_t size = std::filesystem::file_size(*path, ec);
        if (ec) size = 0;
        log::info(kTarget, "Wrote {} total records to {} ({} bytes) in {}ms", total, path->string(), size,
                  elapsed_ms(start));
        return {};
    }

    SinkType sink_type() const override { return SinkType::Excel; }

private:
    std::mutex mutex_;
    BlockArena cells_{std::size_t{256} << 10, std::size_t{16} << 20};  //!< guarded by mutex_; the segments' bytes
    EntityBuffers<EntityCells> buffers_;                               //!< guarded by mutex_
};

}  // namespace

std::unique_ptr<Sink> make_excel_sink(std::filesystem::path output_dir, SinkConfig config) {
    return std::make_unique<ExcelSink>(std::move(output_dir), std::move(config));
}

}  // namespace quenza::sink
