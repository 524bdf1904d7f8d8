#include "parquet/parquet_file_writer.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <numeric>

#ifndef QUENZA_VERSION
#error "QUENZA_VERSION must name the program version"
#endif

namespace quenza::sink::parquet {

std::string_view created_by() { return "quenza-api version " QUENZA_VERSION; }

namespace {

// About 10-20 microseconds of spinning: a column's turn usually passes sooner.
constexpr int kSpinsBeforeSleep = 512;

// Tells the processor that this is a spin-wait loop.
inline void spin_pause() noexcept {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

}  // namespace

ParquetFileWriter::ParquetFileWriter(ParquetCompression compression, WriterOptions options,
                                     std::filesystem::path spill_dir)
    : options_(options), queue_(compression), spill_dir_(std::move(spill_dir)) {
    open_groups_.emplace(group_, std::make_unique<GroupState>(std::make_unique<BlockArena>()));
}

// Pages may still be on their way through the queue; they must not outlive their slots.
ParquetFileWriter::~ParquetFileWriter() { queue_.wait_idle(); }

std::size_t ParquetFileWriter::add_column(std::string name, ParquetColumnType type) {
    auto writer = make_column_writer(type, options_, queue_);
    {
        std::lock_guard lock(groups_mutex_);
        writer->set_page_group(&open_groups_.at(group_)->pages);
        names_.push_back(name);
    }
    writer->append_nulls(group_rows_);
    columns_.push_back(
        std::make_unique<ColumnState>(ColumnSchema{std::move(name), type}, std::move(writer), next_ticket_, group_));
    return columns_.size() - 1;
}

void ParquetFileWriter::wait_turn(ColumnState& state, std::uint64_t ticket) {
    const auto mine = static_cast<std::uint32_t>(ticket);
    // The batch before is usually a column ahead and about to hand over.
    for (int spin = 0; spin < kSpinsBeforeSleep; ++spin) {
        if (state.turn.load(std::memory_order_acquire) == mine) return;
        spin_pause();
    }
    for (std::uint32_t seen; (seen = state.turn.load(std::memory_order_acquire)) != mine;)
        state.turn.wait(seen, std::memory_order_acquire);
}

void ParquetFileWriter::pass_turn(ColumnState& state, std::uint64_t ticket) {
    state.turn.store(static_cast<std::uint32_t>(ticket), std::memory_order_release);
    state.turn.notify_all();
}

void ParquetFileWriter::mark_broken(const std::exception_ptr& failure) noexcept {
    // The failure may be that memory ran out: without room for its text the
    // error names none.
    std::string text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        try {
            text = e.what();
        } catch (...) {}
    } catch (...) {}
    std::lock_guard lock(groups_mutex_);
    if (!broken_.load(std::memory_order_relaxed)) broken_text_ = std::move(text);
    broken_.store(true, std::memory_order_relaxed);
}

std::optional<SinkError> ParquetFileWriter::broken_error() {
    if (!broken_.load(std::memory_order_relaxed)) return std::nullopt;
    std::lock_guard lock(groups_mutex_);
    return SinkError::write_failed("rows were lost: " +
                                   (broken_text_.empty() ? std::string("a batch failed part way") : broken_text_));
}

std::unique_ptr<BlockArena> ParquetFileWriter::take_arena() {
    std::lock_guard lock(groups_mutex_);
    if (spare_arenas_.empty()) return std::make_unique<BlockArena>();
    std::unique_ptr<BlockArena> arena = std::move(spare_arenas_.back());
    spare_arenas_.pop_back();
    return arena;
}

void ParquetFileWriter::start_group() {
    auto group = std::make_unique<GroupState>(take_arena());
    std::lock_guard lock(groups_mutex_);
    open_groups_.at(group_)->num_rows = group_rows_;
    open_groups_.emplace(group_ + 1, std::move(group));
    ++group_;
    group_rows_ = 0;
}

Result<ParquetFileWriter::Batch, SinkError> ParquetFileWriter::plan_batch(std::uint64_t rows) {
    if (auto broken = broken_error()) return make_err(std::move(*broken));
    if (auto status = codec_status(); !status) return make_err(std::move(status).error());
    // Whatever may throw (it allocates) comes before the batch changes the
    // writer, the ticket last: a ticket left unused would hold up every batch
    // after it. The row groups the batch opens are made aside until then.
    Batch batch;
    {
        std::lock_guard lock(groups_mutex_);
        if (spill_failure_) return make_err(*spill_failure_);
        batch.groups_.push_back(open_groups_.at(group_).get());
    }
    batch.base_group_ = group_;
    batch.columns_.reserve(columns_.size());
    for (const auto& column : columns_) batch.columns_.push_back(column.get());

    // The open group's memory: its closed pages, and the open pages and
    // dictionaries as the columns' last turns left them.
    std::size_t buffered = static_cast<std::size_t>(
        std::max<std::int64_t>(0, batch.groups_.front()->pages.held_bytes.load(std::memory_order_relaxed)));
    for (const auto& column : columns_) buffered += column->open_bytes.load(std::memory_order_relaxed);
    bool full_in_memory = buffered >= options_.row_group_bytes;

    std::map<std::uint64_t, std::unique_ptr<GroupState>> opened;
    std::vector<std::uint64_t> closed_rows;  //!< rows of each group the batch closes
    std::uint64_t group = group_;
    std::uint64_t group_rows = group_rows_;
    std::size_t first = 0;
    for (std::uint64_t left = rows; left > 0;) {
        if (group_rows > 0 && (group_rows >= options_.row_group_rows || full_in_memory)) {
            batch.closes_.push_back(group);
            closed_rows.push_back(group_rows);
            ++group;
            group_rows = 0;
            auto next = opened.emplace(group, std::make_unique<GroupState>(take_arena())).first;
            batch.groups_.push_back(next->second.get());
            full_in_memory = false;
        }
        const auto take = static_cast<std::size_t>(std::min(left, options_.row_group_rows - group_rows));
        batch.segments_.push_back({first, take, group});
        group_rows += take;
        first += take;
        left -= take;
    }

    // From here on nothing throws.
    {
        std::lock_guard lock(groups_mutex_);
        // The groups the batch closes are groups_[0], groups_[1], ...
        for (std::size_t i = 0; i < closed_rows.size(); ++i) batch.groups_[i]->num_rows = closed_rows[i];
        open_groups_.merge(opened);
    }
    group_ = group;
    group_rows_ = group_rows;
    total_rows_ += rows;
    batch.ticket_ = next_ticket_++;
    return batch;
}

void ParquetFileWriter::take_chunk(GroupState& group, ColumnState& state, std::size_t column) {
    state.writer->close_chunk();
    if (group.chunks.size() <= column) group.chunks.resize(column + 1);
    group.chunks[column] = state.writer->take_chunk();
}

void ParquetFileWriter::close_chunk(const Batch& batch, ColumnState& state, std::size_t column) {
    take_chunk(*batch.groups_[state.group - batch.base_group_], state, column);
    ++state.group;
    state.writer->set_page_group(&batch.groups_[state.group - batch.base_group_]->pages);
}

void ParquetFileWriter::store_group(std::uint64_t index, GroupState& group) {
    queue_.wait_group(group.pages);
    StoredRowGroup stored;
    stored.num_rows = group.num_rows;
    stored.chunks.reserve(group.chunks.size());
    for (ColumnChunk& chunk : group.chunks) stored.chunks.push_back(settle(std::move(chunk)));
    stored.arena = std::move(group.arena);
    std::lock_guard lock(groups_mutex_);
    open_groups_.erase(index);
    row_groups_.emplace(index, std::move(stored));
}

VoidResult ParquetFileWriter::finish_batch(const Batch& batch) {
    // The groups of a writer that lost rows are never written.
    if (auto broken = broken_error()) return make_err(std::move(*broken));
    queue_.run();
    for (std::uint64_t index : batch.closes_) store_group(index, *batch.groups_[index - batch.base_group_]);
    if (!batch.closes_.empty()) spill_closed_groups();
    return output_status();
}

VoidResult ParquetFileWriter::codec_status() const {
    if (auto failure = queue_.failure()) return make_err(SinkError::write_failed(*failure));
    return {};
}

VoidResult ParquetFileWriter::output_status() {
    if (auto status = codec_status(); !status) return status;
    std::lock_guard lock(groups_mutex_);
    if (spill_failure_) return make_err(*spill_failure_);
    return {};
}

ParquetFileWriter::StoredChunk ParquetFileWriter::settle(ColumnChunk chunk) {
    StoredChunk stored;
    stored.meta.num_values = chunk.num_values;
    stored.meta.statistics = std::move(chunk.statistics);
    stored.pages.reserve(chunk.pages.size());
    stored.meta.pages.reserve(chunk.pages.size());
    for (auto& page : chunk.pages) {
        stored.meta.total_uncompressed_size += page->uncompressed_size;
        stored.meta.total_compressed_size += page->bytes.size();
        stored.pages.push_back(page->bytes);
        stored.meta.pages.push_back(std::move(page->info));
    }
    return stored;
}

void ParquetFileWriter::spill_closed_groups() {
    // Groups go to the spill file in their order (a batch may finish before the
    // one that closed the group before it); the writing holds only the spill
    // file's lock, so batches go on being planned meanwhile.
    std::lock_guard spill_lock(spill_mutex_);
    while (true) {
        StoredRowGroup* group = nullptr;
        std::vector<std::size_t> order;
        {
            std::lock_guard lock(groups_mutex_);
            auto next = row_groups_.find(next_spill_);
            if (spill_failure_ || next == row_groups_.end()) return;
            group = &next->second;
            order = name_order(group->chunks.size());
        }
        auto spilled = spill(*group, order);
        std::lock_guard lock(groups_mutex_);
        if (!spilled) {
            spill_failure_ = spilled.error();
            return;
        }
        // The group's memory goes to the row groups still to come.
        group->arena->reset();
        spare_arenas_.push_back(std::move(group->arena));
        ++next_spill_;
    }
}

VoidResult ParquetFileWriter::spill(StoredRowGroup& group, const std::vector<std::size_t>& order) {
    if (!spill_) {
        auto created = SpillFile::create(spill_dir_);
        if (!created)
            return make_err(SinkError::write_failed("Failed to create temporary row-group file: " + created.error()));
        spill_.emplace(std::move(*created));
        // The spill file starts as the Parquet file would: if no column comes
        // later, it becomes the file.
        auto magic = spill_->append({kMagic});
        if (!magic)
            return make_err(SinkError::write_failed("Failed to write temporary row-group file: " + magic.error()));
    }
    for (std::size_t column : order) {
        StoredChunk& chunk = group.chunks[column];
        auto offset = spill_->append(chunk.pages);
        if (!offset)
            return make_err(SinkError::write_failed("Failed to write temporary row-group file: " + offset.error()));
        chunk.spill_offset = *offset;
        std::vector<std::string_view>().swap(chunk.pages);
    }
    return {};
}

std::vector<std::size_t> ParquetFileWriter::name_order(std::size_t count) const {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
    return order;
}

VoidResult ParquetFileWriter::write_pages(AtomicFile& file, const std::vector<std::string_view>& pages) {
    for (std::string_view page : pages)
        if (auto written = file.write(page); !written) return written;
    return {};
}

VoidResult ParquetFileWriter::write_file(const std::filesystem::path& target) {
    if (auto broken = broken_error()) return make_err(std::move(*broken));
    if (auto status = output_status(); !status) return status;
    if (group_rows_ > 0) {
        // The open row group goes straight into the file from memory.
        GroupState* open_group = nullptr;
        {
            std::lock_guard lock(groups_mutex_);
            open_group = open_groups_.at(group_).get();
        }
        for (std::size_t column = 0; column < columns_.size(); ++column)
            take_chunk(*open_group, *columns_[column], column);
        const std::uint64_t index = group_;
        start_group();
        store_group(index, *open_group);
        std::lock_guard lock(groups_mutex_);
        for (auto& column : columns_) {
            column->group = group_;
            column->writer->set_page_group(&open_groups_.at(group_)->pages);
        }
    }
    if (auto status = codec_status(); !status) return status;

    // Columns appear in the file in byte-wise order of their names.
    const std::vector<std::size_t> order = name_order(columns_.size());
    // The spill file has the file's front when every spilled group has every
    // column; it can become the file when it can be linked into place.
    bool in_place = spill_ && !placed_ && spill_->linkable() && AtomicFile::can_adopt_unnamed();
    for (const auto& [number, group] : row_groups_)
        if (group.chunks.size() != columns_.size()) in_place = false;
    if (in_place) {
        auto placed = write_in_place(order, target);
        if (!placed) return make_err(std::move(placed).error());
        if (*placed) return {};
    }
    auto file = AtomicFile::create(target);
    if (!file) return make_err(std::move(file).error());
    if (auto written = write_copy(*file, order); !written) return written;
    return file->commit();
}

FileMeta ParquetFileWriter::file_meta(const std::vector<std::size_t>& order) const {
    FileMeta meta;
    meta.codec = queue_.codec();
    meta.num_rows = total_rows_;
    meta.created_by = created_by();
    for (std::size_t column_idx : order) meta.schema.push_back(columns_[column_idx]->schema);
    return meta;
}

Result<bool, SinkError> ParquetFileWriter::write_in_place(const std::vector<std::size_t>& order,
                                                          const std::filesystem::path& target) {
    // The spill file holds the magic and every row group but the last, each with
    // its chunks in column order: the last group, the page index and the footer
    // go behind them, and the spill file itself is linked into place.
    const std::uint64_t before = spill_->size();
    FileMeta meta = file_meta(order);
    for (const auto& [number, group] : row_groups_) {
        RowGroupMeta& group_meta = meta.row_groups.emplace_back();
        group_meta.num_rows = group.num_rows;
        for (std::size_t column_idx : order) {
            const StoredChunk& chunk = group.chunks[column_idx];
            ColumnChunkMeta chunk_meta = chunk.meta;
            if (chunk.spill_offset) {
                chunk_meta.offset = *chunk.spill_offset;
            } else {
                auto at = spill_->append(chunk.pages);
                if (!at) {
                    spill_->forget_from(before);
                    return make_err(SinkError::write_failed(at.error()));
                }
                chunk_meta.offset = *at;
            }
            group_meta.columns.push_back(std::move(chunk_meta));
        }
        group_meta.file_offset = group_meta.columns.front().offset;
    }
    const std::string tail = index_and_footer(meta, spill_->size());
    if (auto at = spill_->append({tail}); !at) {
        spill_->forget_from(before);
        return make_err(SinkError::write_failed(at.error()));
    }
    // A spill file that cannot be linked there (another file system) leaves the work to a copy.
    const int fd = ::fcntl(spill_->fd(), F_DUPFD_CLOEXEC, 0);
    if (fd >= 0 && AtomicFile::adopt_unnamed(target, fd).commit()) {
        placed_ = true;
        return true;
    }
    spill_->forget_from(before);
    return false;
}

VoidResult ParquetFileWriter::write_copy(AtomicFile& file, const std::vector<std::size_t>& order) {
    FileMeta meta = file_meta(order);
    if (auto written = file.write(kMagic); !written) return written;
    std::uint64_t offset = kMagic.size();
    for (const auto& [number, group] : row_groups_) {
        RowGroupMeta& group_meta = meta.row_groups.emplace_back();
        group_meta.num_rows = group.num_rows;
        group_meta.file_offset = offset;
        for (std::size_t column_idx : order) {
            ColumnChunkMeta chunk_meta;
            if (column_idx < group.chunks.size()) {
                const StoredChunk& chunk = group.chunks[column_idx];
                chunk_meta = chunk.meta;
                if (chunk.spill_offset) {
                    auto copied = spill_->copy_to(file.fd(), *chunk.spill_offset, chunk.meta.total_compressed_size);
                    if (!copied) return make_err(SinkError::write_failed(copied.error()));
                } else if (auto written = write_pages(file, chunk.pages); !written) {
                    return written;
                }
            } else {
                // The column appeared after this row group closed: all of its rows are null.
                BlockArena arena;
                PageGroup pages(&arena);
                auto nulls = make_column_writer(columns_[column_idx]->schema.type, options_, queue_);
                nulls->set_page_group(&pages);
                nulls->append_nulls(group.num_rows);
                nulls->close_chunk();
                queue_.wait_group(pages);
                if (auto status = codec_status(); !status) return status;
                StoredChunk chunk = settle(nulls->take_chunk());
                if (auto written = write_pages(file, chunk.pages); !written) return written;
                chunk_meta = std::move(chunk.meta);
            }
            chunk_meta.offset = offset;
            offset += chunk_meta.total_compressed_size;
            group_meta.columns.push_back(std::move(chunk_meta));
        }
    }

    return file.write(index_and_footer(meta, offset));
}

std::string ParquetFileWriter::index_and_footer(FileMeta& meta, std::uint64_t offset) {
    // The page index: every column index, then every offset index, between the row groups and the footer.
    std::string index;
    for (RowGroupMeta& group_meta : meta.row_groups) {
        for (std::size_t i = 0; i < group_meta.columns.size(); ++i) {
            ColumnChunkMeta& chunk = group_meta.columns[i];
            const std::size_t before = index.size();
            if (write_column_index(index, meta.schema[i].type, chunk))
                chunk.column_index = IndexLocation{offset + before, static_cast<std::uint32_t>(index.size() - before)};
        }
    }
    for (RowGroupMeta& group_meta : meta.row_groups) {
        for (ColumnChunkMeta& chunk : group_meta.columns) {
            const std::size_t before = index.size();
            write_offset_index(index, chunk);
            chunk.offset_index = IndexLocation{offset + before, static_cast<std::uint32_t>(index.size() - before)};
        }
    }
    std::string footer;
    write_file_metadata(footer, meta);
    const auto footer_size = static_cast<std::uint32_t>(footer.size());
    for (int i = 0; i < 4; ++i) footer.push_back(static_cast<char>(footer_size >> (8 * i)));
    footer.append(kMagic);
    return index + footer;
}

}  // namespace quenza::sink::parquet
