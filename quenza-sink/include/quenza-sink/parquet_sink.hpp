#pragma once
#include <filesystem>
#include <memory>
#include <optional>

#include "quenza-model/sink_config.hpp"
#include "quenza-sink/sink.hpp"

namespace quenza::sink {

//! The Parquet codec of a sink, with its level where the codec takes one.
struct ParquetCompression {
    enum class Codec : std::uint8_t { Uncompressed, Snappy, Gzip, Lz4, Zstd };
    Codec codec = Codec::Snappy;
    std::optional<int> level;
    friend bool operator==(const ParquetCompression&, const ParquetCompression&) = default;
};

std::unique_ptr<Sink> make_parquet_sink(std::filesystem::path output_dir, SinkConfig config,
                                        ParquetCompression compression);
}  // namespace quenza::sink
