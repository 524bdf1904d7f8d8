#pragma once
// Whether the entities of a run may share their output files.

#include <span>
#include <string>

#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::sink {

//! Refuses (InvalidConfiguration) a sink that would write two of the named entities to
//! one JSON array or Parquet file: such a file is written whole for one entity at the
//! run's end, so the second entity's file would replace the first's. `entities` are the
//! names of the entities that get rows, in the order they are generated; a name that
//! comes twice is one entity to the sink. CSV and NDJSON files take the rows of every
//! entity that names them, Excel has a sheet per entity and MongoDB a collection, so
//! every other sink passes. Touches no file.
VoidResult check_one_entity_per_file(const SinkConfig& config, std::span<const std::string> entities);

}  // namespace quenza::sink
