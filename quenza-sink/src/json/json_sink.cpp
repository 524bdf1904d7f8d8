#include "quenza-sink/json_sink.hpp"
#include "../unbuilt_sink.hpp"
namespace quenza::sink {
std::unique_ptr<Sink> make_json_sink(std::filesystem::path, SinkConfig, JsonFormat) { return std::make_unique<UnbuiltSink>(SinkType::Json); }
}
