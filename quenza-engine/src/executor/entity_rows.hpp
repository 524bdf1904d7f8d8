#pragma once
// Filling an entity's batches with generated values.
//
// The run thread makes the rows of an entity batch after batch. For a long
// entity, helper threads take part of the columns, as stages of a pipeline:
// the first helper makes each batch and fills its columns, the next one fills
// its own columns of that batch, and so on; the run thread fills the last
// columns and hands the batch on. Every generator is still called by one
// thread only, batch after batch and row after row, so a sequence counts and
// a sequential list cycles exactly as they would on a single thread.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <thread>
#include <vector>

#include "quenza-fake/generator.hpp"
#include "quenza-model/record_batch.hpp"

namespace quenza::engine::detail {

//! An entity's generators and where each column's value goes in a record.
class EntityRows {
public:
    EntityRows(std::string entity_name, std::vector<fake::SharedValueGenerator> generators,
               std::vector<std::string_view> column_names, std::vector<std::size_t> slot_of_column,
               std::shared_ptr<const RecordKeys> keys);

    std::size_t column_count() const noexcept { return generators_.size(); }
    const std::shared_ptr<const RecordKeys>& keys() const noexcept { return keys_; }
    std::span<const std::size_t> slot_of_column() const noexcept { return slot_of_column_; }

    //! A batch of `rows` records of nulls.
    RecordBatch empty_batch(std::size_t rows) const;

    //! Fills `columns` of every record of `batch`, whose first record is row
    //! `first_row` of the entity. A value that cannot be generated is logged
    //! and left null. `context` belongs to the calling thread.
    void fill(RecordBatch& batch, std::uint64_t first_row, std::span<const std::size_t> columns,
              fake::GenerationContext& context) const;

    //! As fill() for every column, one column at a time, returning the time each took.
    std::vector<double> fill_timed(RecordBatch& batch, std::uint64_t first_row, fake::GenerationContext& context) const;

private:
    void fill_column(RecordBatch& batch, std::uint64_t first_row, std::size_t column,
                     fake::GenerationContext& context) const;

    std::string entity_name_;
    std::vector<fake::SharedValueGenerator> generators_;
    std::vector<std::string_view> column_names_;
    std::vector<std::size_t> slot_of_column_;
    std::shared_ptr<const RecordKeys> keys_;
};

//! Splits the columns in at most `parts` sets of about equal cost, costliest
//! first; no set is empty. Columns that share a slot (a repeated name) stay in
//! one set, in their order, so the later column's value still wins.
std::vector<std::vector<std::size_t>> split_columns(std::span<const double> cost,
                                                    std::span<const std::size_t> slot_of_column, std::size_t parts);

//! One helper thread: batches of rows [first_row, target) in steps of
//! `rows_per_batch`, with the helper's columns filled, at most two ahead.
//! The first helper makes the batches; a later one takes them from the
//! helper before it (`upstream`), which must outlive it.
class HelperColumns {
public:
    struct Prepared {
        RecordBatch batch;
        std::uint64_t first_row = 0;
    };

    HelperColumns(const EntityRows& rows, std::vector<std::size_t> columns, HelperColumns* upstream,
                  std::uint64_t first_row, std::uint64_t target, std::uint64_t rows_per_batch,
                  const fake::GenerationContext& context, const std::atomic<bool>& cancel_flag);
    //! Stops the helper and waits for it; batches not taken are dropped.
    ~HelperColumns();
    HelperColumns(const HelperColumns&) = delete;
    HelperColumns& operator=(const HelperColumns&) = delete;

    //! The next batch in row order; nothing once the helper has stopped (all
    //! rows made, or the run cancelled). Rethrows what the helper threw.
    std::optional<Prepared> next();

private:
    void run(std::uint64_t first_row, std::uint64_t target, std::uint64_t rows_per_batch,
             fake::GenerationContext context);
    //! Waits for room ahead; false once stopped.
    bool wait_for_room();
    void hand_on(Prepared prepared);

    static constexpr std::size_t kAhead = 2;

    const EntityRows& rows_;
    const std::vector<std::size_t> columns_;
    HelperColumns* const upstream_;
    const std::atomic<bool>& cancel_flag_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Prepared> ready_;
    bool finished_ = false;
    bool stop_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};

//! The helpers of one entity, first to last; the run thread takes its batches
//! from the last. Stops them last to first, so none outlives its upstream.
class HelperChain {
public:
    HelperChain() = default;
    ~HelperChain() { clear(); }
    HelperChain(const HelperChain&) = delete;
    HelperChain& operator=(const HelperChain&) = delete;

    //! Starts a helper for `columns` after the ones already started.
    void add(const EntityRows& rows, std::vector<std::size_t> columns, std::uint64_t first_row, std::uint64_t target,
             std::uint64_t rows_per_batch, const fake::GenerationContext& context,
             const std::atomic<bool>& cancel_flag);
    bool empty() const noexcept { return helpers_.empty(); }
    //! The last helper's next batch (see HelperColumns::next).
    std::optional<HelperColumns::Prepared> next() { return helpers_.back()->next(); }
    void clear() noexcept;

private:
    std::vector<std::unique_ptr<HelperColumns>> helpers_;
};

}  // namespace quenza::engine::detail
