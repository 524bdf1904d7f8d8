#include "parquet/parquet_metadata.hpp"

#include <cstdint>

#include "parquet/thrift_compact_writer.hpp"

namespace quenza::sink::parquet {
namespace {

// Field numbers of the footer structures.
namespace page_header {
constexpr std::int16_t kType = 1, kUncompressedSize = 2, kCompressedSize = 3, kDataPageHeader = 5;
}
namespace data_page_header {
constexpr std::int16_t kNumValues = 1, kEncoding = 2, kDefinitionLevelEncoding = 3, kRepetitionLevelEncoding = 4;
}
namespace file_meta {
constexpr std::int16_t kVersion = 1, kSchema = 2, kNumRows = 3, kRowGroups = 4, kCreatedBy = 6, kColumnOrders = 7;
}
namespace schema_element {
constexpr std::int16_t kType = 1, kRepetitionType = 3, kName = 4, kNumChildren = 5, kConvertedType = 6,
                       kLogicalType = 10;
}
namespace row_group {
constexpr std::int16_t kColumns = 1, kTotalByteSize = 2, kNumRows = 3, kFileOffset = 5, kTotalCompressedSize = 6,
                       kOrdinal = 7;
}
namespace column_chunk {
constexpr std::int16_t kFileOffset = 2, kMetaData = 3;
}
namespace column_meta {
constexpr std::int16_t kType = 1, kEncodings = 2, kPathInSchema = 3, kCodec = 4, kNumValues = 5,
                       kTotalUncompressedSize = 6, kTotalCompressedSize = 7, kDataPageOffset = 9, kStatistics = 12;
}
namespace statistics {
constexpr std::int16_t kNullCount = 3, kMaxValue = 5, kMinValue = 6;
}

constexpr std::int32_t kPageTypeDataPage = 0;
constexpr std::int32_t kRepetitionOptional = 1;
constexpr std::int32_t kConvertedUtf8 = 0;
constexpr std::int16_t kLogicalString = 1;    // LogicalType union member STRING
constexpr std::int16_t kColumnOrderType = 1;  // ColumnOrder union member TYPE_ORDER
constexpr std::int32_t kFormatVersion = 1;

std::int64_t i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }

void write_statistics(ThriftCompactWriter& w, const ChunkStatistics& s) {
    w.field_struct(column_meta::kStatistics);
    w.field_i64(statistics::kNullCount, i64(s.null_count));
    if (s.min_value && s.max_value) {
        w.field_binary(statistics::kMaxValue, *s.max_value);
        w.field_binary(statistics::kMinValue, *s.min_value);
    }
    w.end_struct();
}

}  // namespace

PhysicalType physical_type_of(ParquetColumnType type) noexcept {
    switch (type) {
        case ParquetColumnType::Boolean: return PhysicalType::Boolean;
        case ParquetColumnType::Int64: return PhysicalType::Int64;
        case ParquetColumnType::Float64: return PhysicalType::Double;
        case ParquetColumnType::Utf8: return PhysicalType::ByteArray;
    }
    return PhysicalType::ByteArray;
}

void write_data_page_header(std::string& out, std::int32_t num_values, std::int32_t uncompressed_size,
                            std::int32_t compressed_size) {
    ThriftCompactWriter w(out);
    w.begin_struct();
    w.field_i32(page_header::kType, kPageTypeDataPage);
    w.field_i32(page_header::kUncompressedSize, uncompressed_size);
    w.field_i32(page_header::kCompressedSize, compressed_size);
    w.field_struct(page_header::kDataPageHeader);
    w.field_i32(data_page_header::kNumValues, num_values);
    w.field_i32(data_page_header::kEncoding, static_cast<std::int32_t>(Encoding::Plain));
    w.field_i32(data_page_header::kDefinitionLevelEncoding, static_cast<std::int32_t>(Encoding::Rle));
    w.field_i32(data_page_header::kRepetitionLevelEncoding, static_cast<std::int32_t>(Encoding::Rle));
    w.end_struct();
    w.end_struct();
}

void write_file_metadata(std::string& out, const FileMeta& meta) {
    ThriftCompactWriter w(out);
    w.begin_struct();
    w.field_i32(file_meta::kVersion, kFormatVersion);

    // The root group, then one OPTIONAL leaf per column.
    w.field_list(file_meta::kSchema, CompactType::Struct, meta.schema.size() + 1);
    w.begin_struct();
    w.field_binary(schema_element::kName, "schema");
    w.field_i32(schema_element::kNumChildren, static_cast<std::int32_t>(meta.schema.size()));
    w.end_struct();
    for (const ColumnSchema& column : meta.schema) {
        w.begin_struct();
        w.field_i32(schema_element::kType, static_cast<std::int32_t>(physical_type_of(column.type)));
        w.field_i32(schema_element::kRepetitionType, kRepetitionOptional);
        w.field_binary(schema_element::kName, column.name);
        if (column.type == ParquetColumnType::Utf8) {
            w.field_i32(schema_element::kConvertedType, kConvertedUtf8);
            w.field_struct(schema_element::kLogicalType);
            w.field_struct(kLogicalString);
            w.end_struct();
            w.end_struct();
        }
        w.end_struct();
    }

    w.field_i64(file_meta::kNumRows, i64(meta.num_rows));

    w.field_list(file_meta::kRowGroups, CompactType::Struct, meta.row_groups.size());
    for (std::size_t group_idx = 0; group_idx < meta.row_groups.size(); ++group_idx) {
        const RowGroupMeta& group = meta.row_groups[group_idx];
        std::uint64_t uncompressed = 0;
        std::uint64_t compressed = 0;
        w.begin_struct();
        w.field_list(row_group::kColumns, CompactType::Struct, group.columns.size());
        for (std::size_t column_idx = 0; column_idx < group.columns.size(); ++column_idx) {
            const ColumnChunkMeta& chunk = group.columns[column_idx];
            const ColumnSchema& column = meta.schema[column_idx];
            uncompressed += chunk.total_uncompressed_size;
            compressed += chunk.total_compressed_size;
            w.begin_struct();
            w.field_i64(column_chunk::kFileOffset, i64(chunk.data_page_offset));
            w.field_struct(column_chunk::kMetaData);
            w.field_i32(column_meta::kType, static_cast<std::int32_t>(physical_type_of(column.type)));
            w.field_list(column_meta::kEncodings, CompactType::I32, 2);
            w.element_i32(static_cast<std::int32_t>(Encoding::Plain));
            w.element_i32(static_cast<std::int32_t>(Encoding::Rle));
            w.field_list(column_meta::kPathInSchema, CompactType::Binary, 1);
            w.element_binary(column.name);
            w.field_i32(column_meta::kCodec, static_cast<std::int32_t>(meta.codec));
            w.field_i64(column_meta::kNumValues, i64(chunk.num_values));
            w.field_i64(column_meta::kTotalUncompressedSize, i64(chunk.total_uncompressed_size));
            w.field_i64(column_meta::kTotalCompressedSize, i64(chunk.total_compressed_size));
            w.field_i64(column_meta::kDataPageOffset, i64(chunk.data_page_offset));
            write_statistics(w, chunk.statistics);
            w.end_struct();  // ColumnMetaData
            w.end_struct();  // ColumnChunk
        }
        w.field_i64(row_group::kTotalByteSize, i64(uncompressed));
        w.field_i64(row_group::kNumRows, i64(group.num_rows));
        w.field_i64(row_group::kFileOffset, i64(group.file_offset));
        w.field_i64(row_group::kTotalCompressedSize, i64(compressed));
        if (group_idx <= static_cast<std::size_t>(INT16_MAX))
            w.field_i16(row_group::kOrdinal, static_cast<std::int16_t>(group_idx));
        w.end_struct();
    }

    w.field_binary(file_meta::kCreatedBy, meta.created_by);

    // Every column orders its statistics by its type's natural order (strings byte-wise, unsigned).
    w.field_list(file_meta::kColumnOrders, CompactType::Struct, meta.schema.size());
    for (std::size_t i = 0; i < meta.schema.size(); ++i) {
        w.begin_struct();
        w.field_struct(kColumnOrderType);
        w.end_struct();
        w.end_struct();
    }
    w.end_struct();
}

}  // namespace quenza::sink::parquet
