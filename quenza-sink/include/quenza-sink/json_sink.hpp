/*
 * Declares the JSON sink's factory and the format choice its caller must pass along with the
 * configuration.
 */
#pragma once
#include <filesystem>
#include <memory>

#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::sink {
enum class JsonFormat : std::uint8_t { Ndjson, Array };
std::unique_ptr<Sink> make_json_sink(std::filesystem::path output_dir, SinkConfig config, JsonFormat format);
}  // namespace quenza::sink
