/*
 * Produces the rows of one entity and sends them, batch by batch, into the run's channel,
 * reporting progress and keeping a Workload record on the way. The column rules become generators
 * and the column names become slots, which together form an EntityRows. The first batch may be
 * timed column by column; if the columns can be shared out, a HelperChain prepares the later
 * batches and this thread adds the last columns. Cancellation is looked at between batches, so a
 * batch in hand is finished and sent first.
 */
#include "generate_entity.hpp"

#include <algorithm>
#include <memory>
#include <numeric>
#include <chrono>
#include <string_view>
#include <unordered_map>

#include "entity_rows.hpp"
#include "quenza-engine/timestamp.hpp"
#include "quenza-fake/generator.hpp"
#include "quenza-model/elapsed.hpp"
#include "quenza-model/log.hpp"

namespace quenza::engine::detail {
namespace {

constexpr std::uint64_t kDefaultTarget = 1000;

using Clock = std::chrono::steady_clock;

// The record keys of an entity and, per column, the key slot its value goes
// to: a repeated column name keeps its first position and the later value.
struct ColumnLayout {
    std::shared_ptr<const RecordKeys> keys;
    std::vector<std::size_t> slot_of_column;
    // Views into the entity's own columns, so the entity must outlive the layout and the
    // EntityRows built from it.
    std::vector<std::string_view> column_names;
};

ColumnLayout layout_columns(const std::vector<DomainEntityColumn>& columns) {
    ColumnLayout layout;
    std::vector<std::string> names;
    // Keyed by views of the entity's column names rather than of `names`, whose strings can move
    // when that vector grows.
    std::unordered_map<std::string_view, std::size_t> slot_by_name;
    layout.slot_of_column.reserve(columns.size());
    layout.column_names.reserve(columns.size());
    for (const DomainEntityColumn& column : columns) {
        // names.size() is the slot a new name would get; a known name keeps its old one. Columns
        // id, name, id give slots 0, 1, 0 and the keys id, name.
        auto [it, inserted] = slot_by_name.try_emplace(column.name, names.size());
        if (inserted) names.push_back(column.name);
        layout.slot_of_column.push_back(it->second);
        layout.column_names.push_back(column.name);
    }
    layout.keys = std::make_shared<const RecordKeys>(std::move(names));
    return layout;
}

}  // namespace

std::uint64_t entity_target(const DomainEntity& entity, const VolumeMap& volumes) {
    if (!volumes.empty()) {
        auto it = volumes.find(entity.name);
        // An entry of 0 counts as an answer: the entity then gets no rows, and neither its
        // override nor the default is used.
        if (it != volumes.end()) return it->second;
    }
    return entity.volume_override.value_or(kDefaultTarget);
}

// With a target of 0 the loop is skipped, yet the start and complete events are still sent.
// Helpers need five full batches: at 1000 rows per batch, 5000 rows qualify and 4999 do not, as
// the division gives 4.
Result<std::uint64_t, ExecutionError> generate_entity(RunContext& run, const DomainEntity& entity,
                                                      std::uint64_t target) {
    const Clock::time_point started = Clock::now();
    log::info(kLogTarget, "Generating {} rows for entity '{}'", target, entity.name);
    run.progress.send(progress::EntityStart{entity.id, entity.name, target});

    // The entity's own record (by position: two entities may share an id).
    const std::size_t workload_index = run.workloads.size();
    Workload& started_record = run.workloads.emplace_back();
    started_record.entity_id = entity.id;
    started_record.entity_name = entity.name;
    started_record.status = RunStatus::Running;
    started_record.rows_total = target;
    started_record.started_at = now_rfc3339();

    // Kept in column order, so that one index finds a column's generator, name and slot in
    // EntityRows.
    std::vector<fake::SharedValueGenerator> generators;
    generators.reserve(entity.columns.size());
    for (const DomainEntityColumn& column : entity.columns) {
        auto generator = fake::generator_for_rule(column.generation_rule);
        if (!generator) return make_err(ExecutionError(std::move(generator).error()));
        generators.push_back(std::move(generator).value());
    }
    ColumnLayout layout = layout_columns(entity.columns);
    const EntityRows rows_maker(entity.name, std::move(generators), std::move(layout.column_names),
                                std::move(layout.slot_of_column), std::move(layout.keys));
    fake::GenerationContext context = fake::new_generation_context(entity.name);

    const std::uint64_t rows_per_batch = run.settings.rows_per_batch;        // >= 1, see JobExecutor
    const std::uint64_t progress_interval = run.settings.progress_interval;  // >= 1
    // Starts as every column, and stays so unless the work is split; then it shrinks to this
    // thread's share.
    std::vector<std::size_t> own_columns(rows_maker.column_count());
    std::iota(own_columns.begin(), own_columns.end(), std::size_t{0});
    // Worth more threads: at least two columns and a few batches after the first.
    const bool may_split =
        run.settings.column_threads >= 2 && rows_maker.column_count() >= 2 && target / rows_per_batch >= 5;
    HelperChain helpers;  // declared after rows_maker: stops before it goes

    std::uint64_t generated = 0;
    while (generated < target) {
        if (run.cancelled()) break;
        // The last batch may be short: 2500 rows by 1000 give 1000, 1000 and 500.
        const std::uint64_t rows = std::min(target - generated, rows_per_batch);
        RecordBatch batch;
        if (!helpers.empty()) {
            auto prepared = helpers.next();
            if (!prepared) break;  // a helper saw the cancel first
            batch = std::move(prepared->batch);
            // `generated` is this batch's first row: the helpers began right after the first batch
            // and step by the same sizes as this loop.
            rows_maker.fill(batch, generated, own_columns, context);
        } else if (generated == 0 && may_split) {
            // The first batch measures what each column costs; the helpers then take
            // their shares of that work for every later batch, and this thread the
            // cheapest share, as it also hands the batches on.
            batch = rows_maker.empty_batch(static_cast<std::size_t>(rows));
            // Fills the whole batch, so each generator has finished row rows - 1 before a helper
            // takes it over at row `rows`.
            const std::vector<double> cost = rows_maker.fill_timed(batch, 0, context);
            auto sets = split_columns(cost, rows_maker.slot_of_column(), run.settings.column_threads);
            // With a single set no helper starts, and the later batches take the last branch
            // without being measured again.
            if (sets.size() >= 2) {
                own_columns = std::move(sets.back());
                sets.pop_back();
                for (auto& set : sets)
                    helpers.add(rows_maker, std::move(set), rows, target, rows_per_batch, context, run.cancel_flag);
            }
        } else {
            batch = rows_maker.empty_batch(static_cast<std::size_t>(rows));
            rows_maker.fill(batch, generated, own_columns, context);
        }
        if (!run.batches.send(EntityBatch{entity.id, entity.name, std::move(batch)}))
            return make_err(ExecutionError::internal("Batch channel closed"));
        // Counted after the channel took the batch, so rows dropped by a cancel or a closed
        // channel are not included.
        generated += rows;

        // Batches that pass a multiple without landing on it send nothing: 400 rows per batch and
        // an interval of 1000 report at 2000, 4000 and the target.
        if (generated % progress_interval == 0 || generated >= target) {
            const std::uint64_t ms = elapsed_ms(started);
            std::optional<float> throughput;
            // Rows per millisecond times 1000: 2000 rows in 500 ms are 4000 per second. Left empty
            // while the elapsed time rounds to 0, which would divide by zero.
            if (ms > 0) throughput = static_cast<float>(generated) / static_cast<float>(ms) * 1000.0f;
            const float percent = static_cast<float>(generated) / static_cast<float>(target) * 100.0f;
            run.progress.send(progress::Progress{entity.id, entity.name, generated, target, percent, throughput});
        }
    }

    const std::uint64_t duration_ms = elapsed_ms(started);
    // Found again by index, as a reference into the vector would dangle had it grown since.
    Workload& record = run.workloads[workload_index];
    record.rows_generated = generated;
    record.status = RunStatus::Completed;
    record.progress_percent = 100.0f;
    record.completed_at = now_rfc3339();
    if (duration_ms > 0)
        record.throughput_rows_per_second = static_cast<float>(generated) / static_cast<float>(duration_ms) * 1000.0f;

    run.progress.send(progress::EntityComplete{entity.id, entity.name, generated, duration_ms});
    log::debug(kLogTarget, "Generated {} rows for '{}' in {}ms", generated, entity.name, duration_ms);
    return generated;
}

}  // namespace quenza::engine::detail
