/*
 * Declares the factory that returns a CSV sink behind the Sink interface.
 */
#pragma once
#include <filesystem>
#include <memory>

#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::sink {
std::unique_ptr<Sink> make_csv_sink(std::filesystem::path output_dir, SinkConfig config);
}
