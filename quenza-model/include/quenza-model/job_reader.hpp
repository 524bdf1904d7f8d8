#pragma once
// Reading the job document from JSON. Each reader takes the JSON reader
// positioned at the value (its path is the reader's current path) and yields
// the value or the error that ends reading.

#include <string>
#include <vector>

#include "quenza-model/job.hpp"
#include "quenza-model/json/read_error.hpp"
#include "quenza-model/json/reader.hpp"
#include "quenza-model/result.hpp"

namespace quenza {

Result<DataGenJob, JsonReadError> deserialize_data_gen_job(json::Reader& reader);
//! The `entities` list of a job.
Result<std::vector<DomainEntity>, JsonReadError> deserialize_domain_entities(json::Reader& reader);
//! The `volumes` list of a job.
Result<std::vector<EntityVolume>, JsonReadError> deserialize_entity_volumes(json::Reader& reader);
//! The `volumes` table of a run request: entity name to row count; a repeated name keeps the later count.
Result<VolumeMap, JsonReadError> deserialize_volume_map(json::Reader& reader);
Result<JobStatus, JsonReadError> deserialize_job_status(json::Reader& reader);

}  // namespace quenza
