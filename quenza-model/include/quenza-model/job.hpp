/*
 * Defines the job as a tree of values: a job owns its sink, its entities and their columns, and
 * its requested volumes. The two request types wrap a job or a sink as the bodies of their routes.
 * Links between entities are plain strings that these types do not check.
 */
#pragma once
// The job document and the bodies of the start-run and connection-test routes.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quenza-model/column.hpp"
#include "quenza-model/enums.hpp"
#include "quenza-model/sink_config.hpp"

namespace quenza {

struct DomainEntity {
    std::string id;
    std::string name;
    std::string table_name;
    std::optional<std::string> schema_name;
    std::optional<std::string> full_name;
    std::vector<DomainEntityColumn> columns;
    // Unset is distinct from an override of 0 rows.
    std::optional<std::uint64_t> volume_override;
    std::int32_t generation_order = 0;
    std::vector<std::string> dependencies;

    friend bool operator==(const DomainEntity&, const DomainEntity&) = default;
};

struct EntityVolume {
    std::string entity_id;
    std::string entity_name;
    std::uint64_t target_row_count = 0;

    friend bool operator==(const EntityVolume&, const EntityVolume&) = default;
};

struct DataGenJob {
    std::string id;
    std::string name;
    std::optional<std::string> description;
    std::optional<std::string> project_id;
    JobStatus status = JobStatus::Draft;
    SinkConfig sink;
    std::vector<DomainEntity> entities;
    std::vector<EntityVolume> volumes;
    std::string created_at;
    std::string updated_at;
    // Same text as default_job_version() returns, but written separately, so the two must be
    // changed together.
    std::string version = "1.0.0";

    friend bool operator==(const DataGenJob&, const DataGenJob&) = default;
};

//! Requested row counts by entity name.
using VolumeMap = std::unordered_map<std::string, std::uint64_t>;

struct RunJobRequest {
    DataGenJob job;
    // Keyed by name, so it holds one count per entity, whereas the list job.volumes can name an
    // entity twice.
    VolumeMap volumes;
};

struct TestConnectionRequest {
    SinkConfig sink;
};

inline std::string default_job_version() { return "1.0.0"; }

}  // namespace quenza
