#pragma once
// The record readers shared between the job, column and sink-configuration
// modules. Each reads one value at the reader's position into `out` (which
// holds its defaults on entry) and returns false with the reader's error set.

#include <vector>

#include "quenza-model/column.hpp"
#include "quenza-model/job.hpp"
#include "quenza-model/json/reader.hpp"
#include "quenza-model/result.hpp"
#include "quenza-model/sink_config.hpp"

namespace quenza::detail {

bool read_data_gen_job(json::Reader& r, DataGenJob& out);
bool read_domain_entities(json::Reader& r, std::vector<DomainEntity>& out);
bool read_entity_volumes(json::Reader& r, std::vector<EntityVolume>& out);
bool read_volume_map(json::Reader& r, VolumeMap& out);
bool read_job_status(json::Reader& r, JobStatus& out);

bool read_domain_entity_columns(json::Reader& r, std::vector<DomainEntityColumn>& out);
bool read_generation_rule(json::Reader& r, GenerationRule& out);
bool read_generation_rule_config(json::Reader& r, GenerationRuleConfig& out);
bool read_generator_type(json::Reader& r, GeneratorType& out);

bool read_sink_config(json::Reader& r, SinkConfig& out);
bool read_sink_type(json::Reader& r, SinkType& out);

//! Runs one of the readers above on a fresh value and hands over the value or the error.
template <class T>
Result<T, JsonReadError> read_to_result(json::Reader& r, bool (*read)(json::Reader&, T&)) {
    T value{};
    if (!read(r, value)) return make_err(r.take_error());
    return value;
}

}  // namespace quenza::detail
