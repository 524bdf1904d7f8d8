#pragma once
// Builds the sink that a sink configuration names.

#include <filesystem>

#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::sink {

//! Refuses unknown options and sink kinds without a sink with InvalidConfiguration;
//! touches no file, directory or network.
Result<SharedSink, SinkError> create_sink(SinkConfig config);

//! The home directory joined with ".corvane" and "testdata-output" ("." when no home is known).
std::filesystem::path default_output_directory();

}  // namespace quenza::sink
