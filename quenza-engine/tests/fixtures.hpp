/*
 * Column builders feed entity(), and entities feed job_of(), so a test writes a whole job as one
 * nested expression and names only the values it cares about. After a run, drain() empties a
 * receiver and turns its events into text through describe(), and tests compare those lines word
 * for word. The format strings are therefore part of what the tests expect: a changed word or
 * decimal here breaks comparisons elsewhere.
 */
#pragma once
// Small builders for jobs, and a readable form of progress events for tests.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "quenza-engine/executor_settings.hpp"
#include "quenza-engine/run_registry.hpp"
#include "quenza-model/job.hpp"

namespace quenza::engine::testing {

//! Settings scaled down so that a test can reason about each batch; a
//! progress event follows every batch.
inline ExecutorSettings small_settings(std::uint64_t capacity, std::uint64_t writers, std::uint64_t rows_per_batch) {
    ExecutorSettings s;
    s.batch_channel_capacity = capacity;
    s.consumer_count = writers;
    s.rows_per_batch = rows_per_batch;
    // Tied to the batch size: a larger interval would let several batches pass between two events.
    s.progress_interval = rows_per_batch;
    return s;
}

inline DomainEntityColumn sequence_column(std::string name, std::int64_t start = 1) {
    DomainEntityColumn c;
    c.name = std::move(name);
    c.data_type = "integer";
    c.generation_rule.type = GeneratorType::Sequence;
    c.generation_rule.config.sequence_start = start;
    return c;
}

inline DomainEntityColumn null_column(std::string name) {
    DomainEntityColumn c;
    c.name = std::move(name);
    c.data_type = "text";
    c.generation_rule.type = GeneratorType::Null;
    return c;
}

//! A list rule that hands out its values in row order, over and over.
inline DomainEntityColumn sequential_list_column(std::string name, std::vector<std::string> values) {
    DomainEntityColumn c;
    c.name = std::move(name);
    c.data_type = "text";
    c.generation_rule.type = GeneratorType::List;
    c.generation_rule.config.list_values = std::move(values);
    c.generation_rule.config.list_distribution = "sequential";
    return c;
}

//! A faker rule without a method: the generator factory refuses it.
inline DomainEntityColumn unbuildable_column(std::string name) {
    DomainEntityColumn c;
    c.name = std::move(name);
    c.data_type = "text";
    c.generation_rule.type = GeneratorType::Faker;
    return c;
}

// Events print the id and the name side by side, so tests give them different values: "u1" and
// "users" show as "entity_start u1 users target=10".
inline DomainEntity entity(std::string id, std::string name, std::vector<DomainEntityColumn> columns,
                           std::optional<std::uint64_t> rows = std::nullopt, std::int32_t order = 0) {
    DomainEntity e;
    e.id = std::move(id);
    e.name = std::move(name);
    // Built from e.name because the parameter was moved from just above: "users" gives
    // "users_table".
    e.table_name = e.name + "_table";
    e.columns = std::move(columns);
    e.volume_override = rows;
    e.generation_order = order;
    return e;
}

// The fixed id returns in the event lines, as in "start job-1 run-1 total=10". An empty list is
// accepted and gives a job without entities.
inline DataGenJob job_of(std::vector<DomainEntity> entities) {
    DataGenJob j;
    j.id = "job-1";
    j.name = "test job";
    j.entities = std::move(entities);
    return j;
}

//! One line per event, without the parts that depend on timing
//! (durations and throughputs).
inline std::string describe(const ProgressEvent& event) {
    // std::visit needs a call for every alternative of the event variant, so an event type without
    // a matching overload does not compile.
    struct Visitor {
        std::string operator()(const progress::Start& e) const {
            return fmt::format("start {} {} total={}", e.job_id, e.run_id, e.total_records);
        }
        std::string operator()(const progress::EntityStart& e) const {
            return fmt::format("entity_start {} {} target={}", e.entity_id, e.entity_name, e.target_count);
        }
        std::string operator()(const progress::Progress& e) const {
            // One fixed decimal keeps the text stable: 3 of 3 rows reads "3/3 100.0%".
            return fmt::format("progress {} {} {}/{} {:.1f}%", e.entity_id, e.entity_name, e.rows_generated,
                               e.rows_total, e.progress_percent);
        }
        std::string operator()(const progress::EntityComplete& e) const {
            return fmt::format("entity_complete {} {} rows={}", e.entity_id, e.entity_name, e.rows_written);
        }
        std::string operator()(const progress::Complete& e) const {
            return fmt::format("complete {} {} rows={} entities={}", e.job_id, e.run_id, e.total_rows,
                               e.entities_completed);
        }
        std::string operator()(const progress::Error& e) const {
            // An error of the run as a whole has no entity id and prints "entity=-".
            return fmt::format("error {} {} entity={} {}", e.job_id, e.run_id, e.entity_id.value_or("-"), e.error);
        }
        std::string operator()(const progress::Cancelled& e) const {
            return fmt::format("cancelled {} {}", e.job_id, e.run_id);
        }
        std::string operator()(const progress::Paused& e) const {
            return fmt::format("paused {} {}", e.job_id, e.run_id);
        }
    };
    return std::visit(Visitor{}, event);
}

//! Everything the receiver holds now, described; a lag shows as "lagged n".
inline std::vector<std::string> drain(ProgressReceiver& rx) {
    std::vector<std::string> out;
    // try_recv() does not wait. The loop ends at the first answer that is neither an event nor a
    // lag, so an empty channel and a closed one look the same to the caller, who must call
    // try_recv() again to tell them apart.
    for (;;) {
        auto r = rx.try_recv();
        // A lag goes into the list instead of being skipped, so a comparison with the expected
        // events fails when some were lost.
        if (r.has_value()) out.push_back(describe(r.value()));
        else if (r.is_lagged()) out.push_back(fmt::format("lagged {}", r.missed()));
        else return out;
    }
}

}  // namespace quenza::engine::testing
