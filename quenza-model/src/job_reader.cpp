/*
 * Reads jobs, their entities and their row volumes from JSON. Tables map each key to a presence
 * rule and a field reader, and a job's table calls the entity, volume, sink and status readers for
 * its nested values. The volume map has free keys and therefore its own loop instead of a table.
 * Inside detail, success is a bool and the error stays in the reader; the deserialize_ functions
 * at the end turn both into a Result.
 */
#include "quenza-model/job_reader.hpp"

#include "quenza-model/json/field_readers.hpp"
#include "record_readers.hpp"

namespace quenza {
namespace detail {
namespace {

using json::Reader;
using P = Presence;

bool opt_text(Reader& r, std::optional<std::string>& out) { return read_optional(r, out, read_text); }

// All three keys are required. The row count goes through read_count, so a negative number or a
// fraction is an error, while 0 is accepted.
const RecordShape<EntityVolume, 3> kEntityVolumeShape{
    "struct EntityVolume",
    "struct EntityVolume with 3 elements",
    {{
        {"entityId", P::Required, [](Reader& r, EntityVolume& v) { return read_text(r, v.entity_id); }},
        {"entityName", P::Required, [](Reader& r, EntityVolume& v) { return read_text(r, v.entity_name); }},
        {"targetRowCount", P::Required, [](Reader& r, EntityVolume& v) { return read_count(r, v.target_row_count); }},
    }},
};

using E = DomainEntity;
// generationOrder is a signed 32-bit value and may be negative, unlike volumeOverride, which is an
// unsigned count. Dependencies are read as plain strings and are not matched against the other
// entities here.
const RecordShape<E, 9> kEntityShape{
    "struct DomainEntity",
    "struct DomainEntity with 9 elements",
    {{
        {"id", P::Required, [](Reader& r, E& e) { return read_text(r, e.id); }},
        {"name", P::Required, [](Reader& r, E& e) { return read_text(r, e.name); }},
        {"tableName", P::Required, [](Reader& r, E& e) { return read_text(r, e.table_name); }},
        {"schemaName", P::Optional, [](Reader& r, E& e) { return opt_text(r, e.schema_name); }},
        {"fullName", P::Optional, [](Reader& r, E& e) { return opt_text(r, e.full_name); }},
        {"columns", P::Defaulted, [](Reader& r, E& e) { return read_domain_entity_columns(r, e.columns); }},
        {"volumeOverride", P::Optional,
         [](Reader& r, E& e) { return read_optional(r, e.volume_override, read_count); }},
        {"generationOrder", P::Defaulted, [](Reader& r, E& e) { return read_i32(r, e.generation_order); }},
        {"dependencies", P::Defaulted, [](Reader& r, E& e) { return read_list(r, e.dependencies, read_text); }},
    }},
};

using J = DataGenJob;
// The count of 11 appears in the type and in the text and has to follow the rows. Both timestamps
// are taken as text without parsing, so a string that is not a date passes. Volumes are not
// compared with the entities either.
const RecordShape<J, 11> kJobShape{
    "struct DataGenJob",
    "struct DataGenJob with 11 elements",
    {{
        {"id", P::Required, [](Reader& r, J& j) { return read_text(r, j.id); }},
        {"name", P::Required, [](Reader& r, J& j) { return read_text(r, j.name); }},
        {"description", P::Optional, [](Reader& r, J& j) { return opt_text(r, j.description); }},
        {"projectId", P::Optional, [](Reader& r, J& j) { return opt_text(r, j.project_id); }},
        {"status", P::Required, [](Reader& r, J& j) { return read_job_status(r, j.status); }},
        {"sink", P::Required, [](Reader& r, J& j) { return read_sink_config(r, j.sink); }},
        {"entities", P::Required, [](Reader& r, J& j) { return read_domain_entities(r, j.entities); }},
        {"volumes", P::Defaulted, [](Reader& r, J& j) { return read_entity_volumes(r, j.volumes); }},
        {"createdAt", P::Required, [](Reader& r, J& j) { return read_text(r, j.created_at); }},
        {"updatedAt", P::Required, [](Reader& r, J& j) { return read_text(r, j.updated_at); }},
        {"version", P::Defaulted, [](Reader& r, J& j) { return read_text(r, j.version); }},
    }},
};

}  // namespace

bool read_data_gen_job(Reader& r, DataGenJob& out) {
    // Has to come before read_record: "version" may be left out, and then this value remains.
    // Setting it afterwards would overwrite a version that was read.
    out.version = default_job_version();
    return read_record(r, kJobShape, out);
}

bool read_domain_entities(Reader& r, std::vector<DomainEntity>& out) {
    return read_list(r, out, [](Reader& rr, DomainEntity& e) { return read_record(rr, kEntityShape, e); });
}

bool read_entity_volumes(Reader& r, std::vector<EntityVolume>& out) {
    return read_list(r, out, [](Reader& rr, EntityVolume& v) { return read_record(rr, kEntityVolumeShape, v); });
}

// Reads an object of name and count pairs. Entries are added to what out already holds, and a
// failure part way through leaves the earlier ones in it.
bool read_volume_map(Reader& r, VolumeMap& out) {
    const int c = r.peek_token();
    if (c == Reader::kEnd) return r.fail_eof_at_next("EOF while parsing a value");
    if (c != '{') return r.fail_invalid_type("a map");
    if (!r.enter()) return false;
    bool first = true;
    for (;;) {
        const auto next = r.next_key(first);
        if (next == Reader::Next::Failed) return false;
        if (next == Reader::Next::End) break;
        std::string_view k;
        if (!r.string_body(k)) return false;
        // The key is copied because k is only a view, and the name is still needed after the
        // reader has moved on to the count.
        std::string name(k);
        // While the count is read the path includes the name, so an error can be placed at that
        // entry. pop() restores the path before the next key.
        r.push_key(name);
        std::uint64_t count = 0;
        if (!r.colon() || !read_count(r, count)) return false;
        r.pop();
        // A repeated key is no error and the last one wins: {"a": 1, "a": 2} leaves a at 2.
        out.insert_or_assign(std::move(name), count);
    }
    if (!r.close_object()) return false;
    // Balances the enter() above and is reached only once the closing brace has been accepted.
    r.leave();
    return true;
}

bool read_job_status(Reader& r, JobStatus& out) { return read_enum(r, kJobStatusWords, out); }

}  // namespace detail

// These wrappers are the public way in. Each reads one value at the reader's current position, so
// a nested part such as the entity list can be read without a whole job around it.
Result<DataGenJob, JsonReadError> deserialize_data_gen_job(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_data_gen_job);
}

Result<std::vector<DomainEntity>, JsonReadError> deserialize_domain_entities(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_domain_entities);
}

Result<std::vector<EntityVolume>, JsonReadError> deserialize_entity_volumes(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_entity_volumes);
}

Result<VolumeMap, JsonReadError> deserialize_volume_map(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_volume_map);
}

Result<JobStatus, JsonReadError> deserialize_job_status(json::Reader& reader) {
    return detail::read_to_result(reader, detail::read_job_status);
}

}  // namespace quenza
