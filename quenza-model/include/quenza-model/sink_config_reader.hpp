#pragma once
// Reading a sink configuration from JSON. The reader is positioned at the
// value; its path is the reader's current path.

#include "quenza-model/json/read_error.hpp"
#include "quenza-model/json/reader.hpp"
#include "quenza-model/result.hpp"
#include "quenza-model/sink_config.hpp"

namespace quenza {

Result<SinkConfig, JsonReadError> deserialize_sink_config(json::Reader& reader);
Result<SinkType, JsonReadError> deserialize_sink_type(json::Reader& reader);

}  // namespace quenza
