#pragma once
// A Parquet sink with chosen page and row-group bounds (tests use small ones
// to produce many pages and row groups from few rows).

#include <filesystem>
#include <memory>

#include "parquet/writer_options.hpp"
#include "quenza-sink/parquet_sink.hpp"

namespace quenza::sink {

std::unique_ptr<Sink> make_parquet_sink(std::filesystem::path output_dir, SinkConfig config,
                                        ParquetCompression compression, const parquet::WriterOptions& options);

}  // namespace quenza::sink
