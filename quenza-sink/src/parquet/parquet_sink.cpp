#include "quenza-sink/parquet_sink.hpp"
#include "../unbuilt_sink.hpp"
namespace quenza::sink {
std::unique_ptr<Sink> make_parquet_sink(std::filesystem::path, SinkConfig, ParquetCompression) { return std::make_unique<UnbuiltSink>(SinkType::Parquet); }
}
