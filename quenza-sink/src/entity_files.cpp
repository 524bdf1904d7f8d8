#include "quenza-sink/entity_files.hpp"

#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "quenza-sink/file_sink.hpp"

namespace quenza::sink {

VoidResult check_one_entity_per_file(const SinkConfig& config, std::span<const std::string> entities) {
    std::string_view holder;
    std::string_view extension;
    if (config.sink_type == SinkType::Parquet) {
        holder = "a Parquet file";
        extension = "parquet";
    } else if (config.sink_type == SinkType::Json && config.json_format == "array") {
        holder = "a JSON array file";
        extension = "json";
    } else {
        return {};
    }
    // Without a pattern every entity's file is named after the entity.
    if (!config.file_name_pattern) return {};

    std::unordered_map<std::string, const std::string*> first_of_file;
    for (const std::string& entity : entities) {
        // "{timestamp}" stays as it is: entities whose files are written in the same
        // second, as a rule all of a run's, would get one name.
        std::string file = entity_file_name(config, entity, extension, "{timestamp}");
        // A name the sink refuses anyway (empty, absolute, with "..") fails the run
        // with its own reason, and no file of it is written.
        if (!join_inside(".", file)) continue;
        auto [it, fresh] = first_of_file.try_emplace(file, &entity);
        if (fresh || *it->second == entity) continue;
        return make_err(SinkError::invalid_configuration(
            fmt::format("Entities '{}' and '{}' would share the file '{}', and {} holds one entity: put {{entity}} in "
                        "fileNamePattern",
                        *it->second, entity, it->first, holder)));
    }
    return {};
}

}  // namespace quenza::sink
