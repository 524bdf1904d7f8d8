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
        context.row_index = first_row + r;
        auto value = generator.generate(context);
        json::Value& cell = batch.row(r)[slot];
        if (value) {
            cell = std::move(value).value();
        } else {
            log::warn(kLogTarget, "Generation failed for {}.{}: {}", entity_name_, column_names_[column], value.error());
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

std::pair<std::vector<std::size_t>, std::vector<std::size_t>> split_columns(std::span<const double> cost,
                                                                            std::span<const std::size_t> slot_of_column) {
    std::size_t slots = 0;
    for (std::size_t slot : slot_of_column) slots = std::max(slots, slot + 1);
    std::vector<double> slot_cost(slots, 0.0);
    for (std::size_t c = 0; c < cost.size(); ++c) slot_cost[slot_of_column[c]] += cost[c];

    // Largest first, each to the cheaper side.
    std::vector<std::size_t> order(slots);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return slot_cost[a] > slot_cost[b]; });
    std::vector<bool> in_first(slots, false);
    double first_cost = 0, second_cost = 0;
    for (std::size_t slot : order) {
        if (first_cost <= second_cost) {
            in_first[slot] = true;
            first_cost += slot_cost[slot];
        } else {
            second_cost += slot_cost[slot];
        }
    }
    std::vector<std::size_t> first, second;
    for (std::size_t c = 0; c < cost.size(); ++c) (in_first[slot_of_column[c]] ? first : second).push_back(c);
    if (first_cost < second_cost) std::swap(first, second);
    return {std::move(first), std::move(second)};
}

HelperColumns::HelperColumns(const EntityRows& rows, std::vector<std::size_t> columns, std::uint64_t first_row,
                             std::uint64_t target, std::uint64_t rows_per_batch,
                             const fake::GenerationContext& context, const std::atomic<bool>& cancel_flag)
    : rows_(rows), columns_(std::move(columns)), cancel_flag_(cancel_flag) {
    thread_ = std::thread([this, first_row, target, rows_per_batch, context] {
        run(first_row, target, rows_per_batch, context);
    });
}

HelperColumns::~HelperColumns() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void HelperColumns::run(std::uint64_t first_row, std::uint64_t target, std::uint64_t rows_per_batch,
                        fake::GenerationContext context) {
    try {
        for (std::uint64_t row = first_row; row < target; row += std::min(target - row, rows_per_batch)) {
            if (cancel_flag_.load(std::memory_order_seq_cst)) break;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return stop_ || ready_.size() < kAhead; });
                if (stop_) break;
            }
            const std::uint64_t n = std::min(target - row, rows_per_batch);
            RecordBatch batch = rows_.empty_batch(static_cast<std::size_t>(n));
            rows_.fill(batch, row, columns_, context);
            {
                std::lock_guard lock(mutex_);
                ready_.push_back(Prepared{std::move(batch), row});
            }
            changed_.notify_all();
        }
    } catch (...) {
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

}  // namespace quenza::engine::detail
