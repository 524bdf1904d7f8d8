#pragma once
// Generation of one entity's rows, batch by batch, into the run's channel.

#include <cstdint>

#include "quenza-model/errors.hpp"
#include "quenza-model/job.hpp"
#include "quenza-model/result.hpp"
#include "run_context.hpp"

namespace quenza::engine::detail {

//! Rows to generate: the volumes entry under the entity's name, else its
//! override, else 1000.
std::uint64_t entity_target(const DomainEntity& entity, const VolumeMap& volumes);

//! Generates `target` rows (fewer when the run is cancelled between batches)
//! and returns how many; fails when a generator cannot be built or the
//! channel no longer takes batches.
Result<std::uint64_t, ExecutionError> generate_entity(RunContext& run, const DomainEntity& entity,
                                                      std::uint64_t target);

}  // namespace quenza::engine::detail
