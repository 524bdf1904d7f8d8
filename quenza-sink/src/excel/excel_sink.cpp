#include "quenza-sink/excel_sink.hpp"
#include "../unbuilt_sink.hpp"
namespace quenza::sink {
std::unique_ptr<Sink> make_excel_sink(std::filesystem::path, SinkConfig) { return std::make_unique<UnbuiltSink>(SinkType::Excel); }
}
