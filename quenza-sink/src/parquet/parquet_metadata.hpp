#pragma once
// The parts of the Parquet format that our writer produces: the numbering of
// types, encodings and codecs, and the page header and file footer structures
// with their Thrift compact encoding.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quenza::sink::parquet {

inline constexpr std::string_view kMagic = "PAR1";

enum class PhysicalType : std::int32_t {
    Boolean = 0,
    Int64 = 2,
    Double = 5,
    ByteArray = 6,
};

enum class Encoding : std::int32_t {
    Plain = 0,
    Rle = 3,  //!< RLE/bit-packed hybrid
};

enum class CompressionCodec : std::int32_t {
    Uncompressed = 0,
    Snappy = 1,
    Gzip = 2,
    Lz4 = 5,  //!< Hadoop-framed LZ4 blocks
    Zstd = 6,
};

//! The column types the sink derives from JSON values.
enum class ParquetColumnType : std::uint8_t { Boolean, Int64, Float64, Utf8 };

PhysicalType physical_type_of(ParquetColumnType type) noexcept;

struct ColumnSchema {
    std::string name;
    ParquetColumnType type;
};

//! Statistics of one column chunk. min/max hold the PLAIN encoding of the
//! value (strings: the raw bytes) and are absent when no value qualifies.
struct ChunkStatistics {
    std::uint64_t null_count = 0;
    std::optional<std::string> min_value;
    std::optional<std::string> max_value;
};

struct ColumnChunkMeta {
    std::uint64_t num_values = 0;               //!< rows, nulls included
    std::uint64_t total_uncompressed_size = 0;  //!< page headers included
    std::uint64_t total_compressed_size = 0;    //!< page headers included
    std::uint64_t data_page_offset = 0;         //!< where the chunk's first page starts in the file
    ChunkStatistics statistics;
};

struct RowGroupMeta {
    std::uint64_t num_rows = 0;
    std::uint64_t file_offset = 0;
    std::vector<ColumnChunkMeta> columns;  //!< in schema order
};

struct FileMeta {
    std::vector<ColumnSchema> schema;  //!< leaf columns in file order
    CompressionCodec codec = CompressionCodec::Uncompressed;
    std::uint64_t num_rows = 0;
    std::vector<RowGroupMeta> row_groups;
    std::string_view created_by;
};

//! Appends the header of a version-1 data page of an optional flat column
//! (PLAIN values, RLE definition levels).
void write_data_page_header(std::string& out, std::int32_t num_values, std::int32_t uncompressed_size,
                            std::int32_t compressed_size);

//! Appends the file footer's FileMetaData structure.
void write_file_metadata(std::string& out, const FileMeta& meta);

}  // namespace quenza::sink::parquet
