#include "quenza-sink/mongo_sink.hpp"
#include "../unbuilt_sink.hpp"
namespace quenza::sink {
std::unique_ptr<Sink> make_mongo_sink(std::string, SinkConfig) { return std::make_unique<UnbuiltSink>(SinkType::Mongodb); }
}
