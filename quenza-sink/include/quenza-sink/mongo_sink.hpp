#pragma once
#include <memory>
#include <string>

#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::sink {
//! `database_name` is the configuration's database text, unchanged.
std::unique_ptr<Sink> make_mongo_sink(std::string database_name, SinkConfig config);
}  // namespace quenza::sink
