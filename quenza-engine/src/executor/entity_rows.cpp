/*
 * Fills record batches with generated values, on the calling thread or through a chain of helper
 * threads that own some of the columns. fill_timed() measures the columns on one batch,
 * split_columns() turns the times into sets, and HelperChain starts a HelperColumns for each set
 * it is given. A batch then moves from helper to helper through their ready_ queues, and the
 * caller takes it from the last one; errors and the end of the rows travel the same way. Each
 * queue is guarded by its helper's mutex_, while the EntityRows is shared by reference and must
 * outlive the helpers.
 */
#include "entity_rows.hpp"

#include <algorithm>
#include <chrono>
#include <numeric>

#include "quenza-model/log.hpp"
#include "run_context.hpp"

namespace quenza::engine::detail {

EntityRows::EntityRows(std::string entity_name, std::vector<fake::SharedValueGenerator> generators,
                       std::vector<std::string_view> column_names, std::vector<std::size_t> slot_of_column,
                       std::shared_ptr<const RecordKeys> keys)
    : entity_name_(std::move(entity_name)),
      generators_(std::move(generators)),
      column_names_(std::move(column_names)),
      slot_of_column_(std::move(slot_of_column)),
      keys_(std::move(keys)) {}

RecordBatch EntityRows::empty_batch(std::size_t rows) const {
    RecordBatch batch(keys_, rows);
    batch.append_rows(rows);
    return batch;
}

void EntityRows::fill_column(RecordBatch& batch, std::uint64_t first_row, std::size_t column,
                             fake::GenerationContext& context) const {
    const fake::ValueGenerator& generator = *generators_[column];
    const std::size_t slot = slot_of_column_[column];
    context.column_name = column_names_[column];
    for (std::size_t r = 0; r < batch.size(); ++r) {
        // Rows count from the start of the entity: r = 3 in a batch that begins at row 2000 is row
        // 2003, whichever thread fills it.
        context.row_index = first_row + r;
        auto value = generator.generate(context);
        json::Value& cell = batch.row(r)[slot];
        if (value) {
            cell = std::move(value).value();
        } else {
            log::warn(kLogTarget, "Generation failed for {}.{}: {}", entity_name_, column_names_[column],
                      value.error());
            // Needed although the batch began as nulls: an earlier column of the same name may
            // have left its value in this slot.
            cell = json::Value();
        }
    }
}

void EntityRows::fill(RecordBatch& batch, std::uint64_t first_row, std::span<const std::size_t> columns,
                      fake::GenerationContext& context) const {
    // Column by column: each generator runs through the batch in one go. Two
    // columns of one name write the same slot, the later column last.
    for (std::size_t column : columns) fill_column(batch, first_row, column, context);
}

std::vector<double> EntityRows::fill_timed(RecordBatch& batch, std::uint64_t first_row,
                                           fake::GenerationContext& context) const {
    std::vector<double> seconds(generators_.size());
    for (std::size_t c = 0; c < generators_.size(); ++c) {
        const auto start = std::chrono::steady_clock::now();
        fill_column(batch, first_row, c, context);
        seconds[c] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    return seconds;
}

std::vector<std::vector<std::size_t>> split_columns(std::span<const double> cost,
                                                    std::span<const std::size_t> slot_of_column, std::size_t parts) {
    // Cost is summed per slot, because columns that write one slot must stay on one thread. Slots
    // {0, 1, 0} with costs {2, 1, 3} give 5 for slot 0 and 1 for slot 1.
    std::size_t slots = 0;
    for (std::size_t slot : slot_of_column) slots = std::max(slots, slot + 1);
    std::vector<double> slot_cost(slots, 0.0);
    for (std::size_t c = 0; c < cost.size(); ++c) slot_cost[slot_of_column[c]] += cost[c];
    // The inner max keeps the upper bound at 1 when there are no columns, as std::clamp needs its
    // bounds in order.
    parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(slots, 1));

    // Largest first, each to the cheapest part so far.
    std::vector<std::size_t> order(slots);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return slot_cost[a] > slot_cost[b]; });
    std::vector<double> part_cost(parts, 0.0);
    std::vector<std::size_t> part_of_slot(slots, 0);
    // With costs {5, 1, 3, 2} in four slots and two parts, slot 0 goes to part 0, slots 2 and 3 to
    // part 1, and slot 1 to part 0, since min_element takes the first of equals (5 and 5). The
    // parts end at 6 and 5.
    for (std::size_t slot : order) {
        const auto cheapest =
            static_cast<std::size_t>(std::min_element(part_cost.begin(), part_cost.end()) - part_cost.begin());
        part_of_slot[slot] = cheapest;
        part_cost[cheapest] += slot_cost[slot];
    }
    std::vector<std::vector<std::size_t>> sets(parts);
    for (std::size_t c = 0; c < cost.size(); ++c) sets[part_of_slot[slot_of_column[c]]].push_back(c);

    std::vector<std::size_t> by_cost(parts);
    std::iota(by_cost.begin(), by_cost.end(), std::size_t{0});
    std::stable_sort(by_cost.begin(), by_cost.end(),
                     [&](std::size_t a, std::size_t b) { return part_cost[a] > part_cost[b]; });
    std::vector<std::vector<std::size_t>> result;
    // A part stays empty when costs are zero: if all are 0, every slot falls to part 0 and a
    // single set comes back.
    for (std::size_t p : by_cost)
        if (!sets[p].empty()) result.push_back(std::move(sets[p]));
    return result;
}

HelperColumns::HelperColumns(const EntityRows& rows, std::vector<std::size_t> columns, HelperColumns* upstream,
                             std::uint64_t first_row, std::uint64_t target, std::uint64_t rows_per_batch,
                             const fake::GenerationContext& context, const std::atomic<bool>& cancel_flag)
    : rows_(rows), columns_(std::move(columns)), upstream_(upstream), cancel_flag_(cancel_flag) {
    // Started in the body, once the mutex and the queue exist, since run() uses them at once. The
    // captures are copies, so the helper has a generation context of its own.
    thread_ = std::thread(
        [this, first_row, target, rows_per_batch, context] { run(first_row, target, rows_per_batch, context); });
}

HelperColumns::~HelperColumns() {
    {
        // Set under the mutex, so that a helper between its test and its sleep in wait_for_room()
        // cannot miss the notification and block the join.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool HelperColumns::wait_for_room() {
    std::unique_lock lock(mutex_);
    // Awaited before a batch is made or taken. As this thread alone adds to ready_, the room found
    // here is still there in hand_on().
    changed_.wait(lock, [&] { return stop_ || ready_.size() < kAhead; });
    return !stop_;
}

void HelperColumns::hand_on(Prepared prepared) {
    {
        std::lock_guard lock(mutex_);
        ready_.push_back(std::move(prepared));
    }
    changed_.notify_all();
}

void HelperColumns::run(std::uint64_t first_row, std::uint64_t target, std::uint64_t rows_per_batch,
                        fake::GenerationContext context) {
    try {
        if (upstream_) {
            while (!cancel_flag_.load(std::memory_order_seq_cst) && wait_for_room()) {
                // This waits on the upstream's queue, where our own stop_ cannot wake it, so the
                // upstream must still be running when this helper is joined.
                auto prepared = upstream_->next();
                if (!prepared) break;
                rows_.fill(prepared->batch, prepared->first_row, columns_, context);
                hand_on(std::move(*prepared));
            }
        } else {
            // The step is cut to the rows left, so row lands exactly on target: from 10 to 25 by
            // 10 it goes 10, 20, 25.
            for (std::uint64_t row = first_row; row < target; row += std::min(target - row, rows_per_batch)) {
                if (cancel_flag_.load(std::memory_order_seq_cst) || !wait_for_room()) break;
                const std::uint64_t n = std::min(target - row, rows_per_batch);
                RecordBatch batch = rows_.empty_batch(static_cast<std::size_t>(n));
                rows_.fill(batch, row, columns_, context);
                hand_on(Prepared{std::move(batch), row});
            }
        }
    } catch (...) {
        // An exception leaving the thread would end the process. next() rethrows it in the
        // consumer; if that is another helper it is caught here again, and so passes down the
        // chain to the run thread.
        std::lock_guard lock(mutex_);
        error_ = std::current_exception();
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

std::optional<HelperColumns::Prepared> HelperColumns::next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return !ready_.empty() || finished_; });
    // Batches made before a failure are still delivered; the error or the end shows once the queue
    // is empty.
    if (ready_.empty()) {
        if (error_) std::rethrow_exception(error_);
        return std::nullopt;
    }
    Prepared prepared = std::move(ready_.front());
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return prepared;
}

void HelperChain::add(const EntityRows& rows, std::vector<std::size_t> columns, std::uint64_t first_row,
                      std::uint64_t target, std::uint64_t rows_per_batch, const fake::GenerationContext& context,
                      const std::atomic<bool>& cancel_flag) {
    // The helpers sit behind unique_ptr, so this address stays valid when the vector grows.
    HelperColumns* upstream = helpers_.empty() ? nullptr : helpers_.back().get();
    helpers_.push_back(std::make_unique<HelperColumns>(rows, std::move(columns), upstream, first_row, target,
                                                       rows_per_batch, context, cancel_flag));
}

// Pops from the back explicitly, as the vector's own clear() promises no order of destruction.
void HelperChain::clear() noexcept {
    while (!helpers_.empty()) helpers_.pop_back();
}

}  // namespace quenza::engine::detail
