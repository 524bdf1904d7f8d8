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
    Rle = 3,            //!< RLE/bit-packed hybrid
    RleDictionary = 8,  //!< dictionary indices in the hybrid encoding
};

enum class PageType : std::int32_t {
    DataPage = 0,
    DictionaryPage = 2,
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

//! Statistics of a page or a column chunk. min/max hold the PLAIN encoding of
//! the value (strings: the raw bytes) and are absent when no value qualifies.
struct Statistics {
    std::uint64_t null_count = 0;
    std::optional<std::string> min_value;
    std::optional<std::string> max_value;
};

//! One page of a column chunk, as its header, the footer and the page index describe it.
struct PageInfo {
    PageType type = PageType::DataPage;
    Encoding encoding = Encoding::Plain;
    std::int32_t num_values = 0;  //!< data page: rows, nulls included; dictionary page: entries
    std::uint64_t first_row = 0;  //!< data page: its first row's index in the row group
    std::uint64_t size = 0;       //!< in the file: page header and compressed body
    Statistics statistics;        //!< data page
};

//! Where a column chunk's column index or offset index lies in the file.
struct IndexLocation {
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
};

struct ColumnChunkMeta {
    std::uint64_t num_values = 0;               //!< rows, nulls included
    std::uint64_t total_uncompressed_size = 0;  //!< page headers included
    std::uint64_t total_compressed_size = 0;    //!< page headers included
    std::uint64_t offset = 0;                   //!< where the chunk's first page starts in the file
    Statistics statistics;
    std::vector<PageInfo> pages;  //!< in file order: the dictionary page (if any), then the data pages
    std::optional<IndexLocation> column_index;
    std::optional<IndexLocation> offset_index;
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

//! Appends the header of a page of an optional flat column: a version-1 data
//! page (RLE definition levels, statistics) or a PLAIN dictionary page.
void write_page_header(std::string& out, const PageInfo& page, std::int32_t uncompressed_size,
                       std::int32_t compressed_size);

//! Appends the column index of a chunk (min, max and null count of each data
//! page, and their order). Returns false, appending nothing, when a page with
//! values has no min/max (all NaN, or strings too long to keep).
bool write_column_index(std::string& out, ParquetColumnType type, const ColumnChunkMeta& chunk);

//! Appends the offset index of a chunk: where each data page starts, its size
//! and its first row.
void write_offset_index(std::string& out, const ColumnChunkMeta& chunk);

//! Appends the file footer's FileMetaData structure.
void write_file_metadata(std::string& out, const FileMeta& meta);

}  // namespace quenza::sink::parquet
