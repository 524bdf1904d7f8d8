/*
 * Turns the in-memory description of pages, column chunks and row groups into the Thrift compact
 * structures of a Parquet file, appending the bytes to the caller's string. Page headers, the two
 * page indexes and the footer are separate entry points with no shared state; each opens its own
 * writer on the output. Within a struct, fields go out in ascending id order, and a list's count
 * goes out before its elements, so counts are worked out first. The footer records where the page
 * indexes lie, so their locations must be filled in on the chunks before it is written.
 */
#include "parquet/parquet_metadata.hpp"

#include <cstdint>
#include <cstring>

#include "parquet/thrift_compact_writer.hpp"

namespace quenza::sink::parquet {
namespace {

// Field numbers of the page header and footer structures.
namespace page_header {
// Ids come from the Parquet Thrift definition and are part of the file format, so they can't be
// renumbered. Gaps are fields left out here, such as 4, the optional page checksum.
constexpr std::int16_t kType = 1, kUncompressedSize = 2, kCompressedSize = 3, kDataPageHeader = 5,
                       kDictionaryPageHeader = 7;
}
namespace data_page_header {
constexpr std::int16_t kNumValues = 1, kEncoding = 2, kDefinitionLevelEncoding = 3, kRepetitionLevelEncoding = 4,
                       kStatistics = 5;
}
namespace dictionary_page_header {
constexpr std::int16_t kNumValues = 1, kEncoding = 2;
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
constexpr std::int16_t kFileOffset = 2, kMetaData = 3, kOffsetIndexOffset = 4, kOffsetIndexLength = 5,
                       kColumnIndexOffset = 6, kColumnIndexLength = 7;
}
namespace column_meta {
constexpr std::int16_t kType = 1, kEncodings = 2, kPathInSchema = 3, kCodec = 4, kNumValues = 5,
                       kTotalUncompressedSize = 6, kTotalCompressedSize = 7, kDataPageOffset = 9,
                       kDictionaryPageOffset = 11, kStatistics = 12, kEncodingStats = 13;
}
namespace statistics {
// Ids 1 and 2 are the format's deprecated max and min, whose sort order was ill-defined; the
// bounds go into 5 and 6 instead.
constexpr std::int16_t kNullCount = 3, kMaxValue = 5, kMinValue = 6;
}
namespace page_encoding_stats {
constexpr std::int16_t kPageType = 1, kEncoding = 2, kCount = 3;
}
namespace column_index {
constexpr std::int16_t kNullPages = 1, kMinValues = 2, kMaxValues = 3, kBoundaryOrder = 4, kNullCounts = 5;
}
namespace offset_index {
constexpr std::int16_t kPageLocations = 1;
}
namespace page_location {
constexpr std::int16_t kOffset = 1, kCompressedPageSize = 2, kFirstRowIndex = 3;
}

constexpr std::int32_t kRepetitionOptional = 1;
constexpr std::int32_t kConvertedUtf8 = 0;
constexpr std::int16_t kLogicalString = 1;    // LogicalType union member STRING
constexpr std::int16_t kColumnOrderType = 1;  // ColumnOrder union member TYPE_ORDER
constexpr std::int32_t kFormatVersion = 1;
enum class BoundaryOrder : std::int32_t { Unordered = 0, Ascending = 1, Descending = 2 };

// Thrift has only signed integers, so sizes, offsets and counts are cast. A value above INT64_MAX
// would come out negative.
std::int64_t i64(std::uint64_t v) { return static_cast<std::int64_t>(v); }
std::int32_t i32(Encoding e) { return static_cast<std::int32_t>(e); }

// The caller passes the field id because the same struct sits under id 5 in a data page header and
// under id 12 in the column metadata.
void write_statistics(ThriftCompactWriter& w, std::int16_t id, const Statistics& s) {
    w.field_struct(id);
    w.field_i64(statistics::kNullCount, i64(s.null_count));
    // Bounds are written as a pair or not at all; the null count is written either way, so a
    // column of nulls still reports it.
    if (s.min_value && s.max_value) {
        w.field_binary(statistics::kMaxValue, *s.max_value);
        w.field_binary(statistics::kMinValue, *s.min_value);
    }
    w.end_struct();
}

bool is_dictionary_page(const PageInfo& page) { return page.type == PageType::DictionaryPage; }

// Compares two PLAIN-encoded values of a column type: negative, zero or positive.
int compare_plain(ParquetColumnType type, std::string_view a, std::string_view b) {
    switch (type) {
        case ParquetColumnType::Int64: {
            // Copied with memcpy because string bytes carry no alignment guarantee for a 64-bit
            // load. Both views must hold at least 8 bytes, and since PLAIN is little-endian, the
            // loaded value is right on a little-endian host.
            std::int64_t x, y;
            std::memcpy(&x, a.data(), 8);
            std::memcpy(&y, b.data(), 8);
            // Gives the sign without subtracting the values, which could overflow: 3 against 7
            // yields 0 - 1 = -1.
            return (x > y) - (x < y);
        }
        case ParquetColumnType::Float64: {
            double x, y;
            std::memcpy(&x, a.data(), 8);
            std::memcpy(&y, b.data(), 8);
            // Zero and negative zero compare equal here. A NaN would also yield 0, as both
            // comparisons are false.
            return (x > y) - (x < y);
        }
        case ParquetColumnType::Boolean:
        case ParquetColumnType::Utf8: return a.compare(b);  // bytes compare as unsigned
    }
    return 0;
}

// Ascending when neither the minima nor the maxima of the pages with values
// ever decrease, descending when they never increase.
BoundaryOrder boundary_order(ParquetColumnType type, const std::vector<const PageInfo*>& pages) {
    bool ascending = true, descending = true;
    const PageInfo* previous = nullptr;
    for (const PageInfo* page : pages) {
        // Pages without bounds are skipped, so the comparison bridges them: minima 1, none, 3
        // still count as ascending.
        if (!page->statistics.min_value) continue;
        if (previous) {
            const int min_order = compare_plain(type, *previous->statistics.min_value, *page->statistics.min_value);
            // Only min_value was tested above, so this relies on the two bounds being set
            // together.
            const int max_order = compare_plain(type, *previous->statistics.max_value, *page->statistics.max_value);
            ascending = ascending && min_order <= 0 && max_order <= 0;
            descending = descending && min_order >= 0 && max_order >= 0;
        }
        previous = page;
    }
    // Ascending is tested first, so it also wins when nothing contradicts either order: no pages
    // with bounds, a single one, or all bounds equal.
    if (ascending) return BoundaryOrder::Ascending;
    if (descending) return BoundaryOrder::Descending;
    return BoundaryOrder::Unordered;
}

void write_encodings(ThriftCompactWriter& w, const ColumnChunkMeta& chunk) {
    // Definition levels are always RLE; PLAIN serves dictionary pages and unencoded data pages.
    bool plain = false, dictionary = false;
    for (const PageInfo& page : chunk.pages) {
        // A dictionary page counts as PLAIN whatever its encoding field says, matching what
        // write_page_header puts in its header.
        if (!is_dictionary_page(page) && page.encoding == Encoding::RleDictionary) dictionary = true;
        else plain = true;
    }
    // The bools add 0 or 1 each and must agree with the conditional elements below. A chunk with a
    // dictionary page and dictionary-encoded data pages gives 1 + 1 + 1 = 3 entries: 0, 3, 8.
    w.field_list(column_meta::kEncodings, CompactType::I32, std::size_t{1} + plain + dictionary);
    if (plain) w.element_i32(i32(Encoding::Plain));
    w.element_i32(i32(Encoding::Rle));
    if (dictionary) w.element_i32(i32(Encoding::RleDictionary));
}

void write_encoding_stats(ThriftCompactWriter& w, const ColumnChunkMeta& chunk) {
    struct Count {
        PageType type;
        Encoding encoding;
        std::int32_t pages;
    };
    // The loop below addresses these slots by position: 0 for dictionary pages, 1 for plain data
    // pages, 2 for dictionary-encoded ones. Reordering them means changing those indices too.
    Count counts[] = {{PageType::DictionaryPage, Encoding::Plain, 0},
                      {PageType::DataPage, Encoding::Plain, 0},
                      {PageType::DataPage, Encoding::RleDictionary, 0}};
    for (const PageInfo& page : chunk.pages) {
        if (is_dictionary_page(page)) ++counts[0].pages;
        else ++counts[page.encoding == Encoding::RleDictionary ? 2 : 1].pages;
    }
    // Only kinds that occur are listed, so this count has to use the same condition as the skip in
    // the writing loop.
    std::size_t kinds = 0;
    for (const Count& c : counts) kinds += c.pages > 0;
    w.field_list(column_meta::kEncodingStats, CompactType::Struct, kinds);
    for (const Count& c : counts) {
        if (c.pages == 0) continue;
        w.begin_struct();
        w.field_i32(page_encoding_stats::kPageType, static_cast<std::int32_t>(c.type));
        w.field_i32(page_encoding_stats::kEncoding, i32(c.encoding));
        w.field_i32(page_encoding_stats::kCount, c.pages);
        w.end_struct();
    }
}

std::uint64_t data_page_offset(const ColumnChunkMeta& chunk) {
    std::uint64_t offset = chunk.offset;
    // The dictionary page can only be the first one, and its size includes its header. A chunk at
    // 1000 with a 120-byte dictionary page has its data from 1120; without one, or without pages,
    // the chunk's own offset is returned.
    if (!chunk.pages.empty() && is_dictionary_page(chunk.pages.front())) offset += chunk.pages.front().size;
    return offset;
}

}  // namespace

// Strings are stored as plain byte arrays; that they are text is stated separately, by the
// annotations in the footer's schema.
PhysicalType physical_type_of(ParquetColumnType type) noexcept {
    switch (type) {
        case ParquetColumnType::Boolean: return PhysicalType::Boolean;
        case ParquetColumnType::Int64: return PhysicalType::Int64;
        case ParquetColumnType::Float64: return PhysicalType::Double;
        case ParquetColumnType::Utf8: return PhysicalType::ByteArray;
    }
    return PhysicalType::ByteArray;
}

void write_page_header(std::string& out, const PageInfo& page, std::int32_t uncompressed_size,
                       std::int32_t compressed_size) {
    ThriftCompactWriter w(out);
    w.begin_struct();
    w.field_i32(page_header::kType, static_cast<std::int32_t>(page.type));
    w.field_i32(page_header::kUncompressedSize, uncompressed_size);
    w.field_i32(page_header::kCompressedSize, compressed_size);
    if (is_dictionary_page(page)) {
        w.field_struct(page_header::kDictionaryPageHeader);
        w.field_i32(dictionary_page_header::kNumValues, page.num_values);
        w.field_i32(dictionary_page_header::kEncoding, i32(Encoding::Plain));
        w.end_struct();
    } else {
        w.field_struct(page_header::kDataPageHeader);
        w.field_i32(data_page_header::kNumValues, page.num_values);
        w.field_i32(data_page_header::kEncoding, i32(page.encoding));
        w.field_i32(data_page_header::kDefinitionLevelEncoding, i32(Encoding::Rle));
        // A flat column stores no repetition levels, but the format requires this field, so it
        // names an encoding all the same.
        w.field_i32(data_page_header::kRepetitionLevelEncoding, i32(Encoding::Rle));
        write_statistics(w, data_page_header::kStatistics, page.statistics);
        w.end_struct();
    }
    w.end_struct();
}

bool write_column_index(std::string& out, ParquetColumnType type, const ColumnChunkMeta& chunk) {
    std::vector<const PageInfo*> pages;
    // This pass settles whether an index is possible before the writer is created, which is what
    // keeps the output untouched on a false return.
    for (const PageInfo& page : chunk.pages) {
        if (is_dictionary_page(page)) continue;
        // A page with no values at all also passes, since 0 equals 0, and is then listed as a null
        // page if it has no bounds.
        const bool only_nulls = page.statistics.null_count == static_cast<std::uint64_t>(page.num_values);
        if (!only_nulls && !page.statistics.min_value) return false;
        pages.push_back(&page);
    }
    ThriftCompactWriter w(out);
    w.begin_struct();
    // The lists are parallel: entry i of each describes the same data page, in the order
    // write_offset_index uses. Leaving a page out of one list would shift the rest.
    w.field_list(column_index::kNullPages, CompactType::BoolTrue, pages.size());
    for (const PageInfo* page : pages) w.element_bool(!page->statistics.min_value);
    // Pages of nulls only have empty bounds.
    w.field_list(column_index::kMinValues, CompactType::Binary, pages.size());
    for (const PageInfo* page : pages) w.element_binary(page->statistics.min_value.value_or(std::string()));
    w.field_list(column_index::kMaxValues, CompactType::Binary, pages.size());
    for (const PageInfo* page : pages) w.element_binary(page->statistics.max_value.value_or(std::string()));
    w.field_i32(column_index::kBoundaryOrder, static_cast<std::int32_t>(boundary_order(type, pages)));
    w.field_list(column_index::kNullCounts, CompactType::I64, pages.size());
    for (const PageInfo* page : pages) w.element_i64(i64(page->statistics.null_count));
    w.end_struct();
    return true;
}

void write_offset_index(std::string& out, const ColumnChunkMeta& chunk) {
    std::size_t data_pages = 0;
    for (const PageInfo& page : chunk.pages) data_pages += !is_dictionary_page(page);
    ThriftCompactWriter w(out);
    w.begin_struct();
    w.field_list(offset_index::kPageLocations, CompactType::Struct, data_pages);
    // Page positions aren't stored but summed up, so the pages must lie back to back in list
    // order. With a chunk at 1000 and sizes 120 (dictionary), 500 and 300, the data pages start at
    // 1120 and 1620.
    std::uint64_t offset = chunk.offset;
    for (const PageInfo& page : chunk.pages) {
        if (!is_dictionary_page(page)) {
            w.begin_struct();
            w.field_i64(page_location::kOffset, i64(offset));
            w.field_i32(page_location::kCompressedPageSize, static_cast<std::int32_t>(page.size));
            w.field_i64(page_location::kFirstRowIndex, i64(page.first_row));
            w.end_struct();
        }
        // Outside the condition on purpose: the dictionary page gets no entry but still takes up
        // space before the data pages.
        offset += page.size;
    }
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
    // The schema tree is stored as a flat list, and this count tells a reader how many following
    // elements belong to the root. Three columns make four elements with a child count of 3.
    w.field_i32(schema_element::kNumChildren, static_cast<std::int32_t>(meta.schema.size()));
    w.end_struct();
    for (const ColumnSchema& column : meta.schema) {
        w.begin_struct();
        w.field_i32(schema_element::kType, static_cast<std::int32_t>(physical_type_of(column.type)));
        w.field_i32(schema_element::kRepetitionType, kRepetitionOptional);
        w.field_binary(schema_element::kName, column.name);
        // Text is marked twice: the converted type serves older readers, the logical type newer
        // ones.
        if (column.type == ParquetColumnType::Utf8) {
            w.field_i32(schema_element::kConvertedType, kConvertedUtf8);
            w.field_struct(schema_element::kLogicalType);
            // LogicalType is a union, written as a struct with one member set. The STRING member
            // is itself an empty struct, hence two closing calls in a row.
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
        // Summed while the columns are written, because the totals have higher field ids than the
        // column list and follow it.
        std::uint64_t uncompressed = 0;
        std::uint64_t compressed = 0;
        w.begin_struct();
        w.field_list(row_group::kColumns, CompactType::Struct, group.columns.size());
        for (std::size_t column_idx = 0; column_idx < group.columns.size(); ++column_idx) {
            const ColumnChunkMeta& chunk = group.columns[column_idx];
            // Chunks are matched to columns by position alone, so a group must hold its chunks in
            // schema order and no more of them than the schema has columns.
            const ColumnSchema& column = meta.schema[column_idx];
            uncompressed += chunk.total_uncompressed_size;
            compressed += chunk.total_compressed_size;
            w.begin_struct();
            w.field_i64(column_chunk::kFileOffset, i64(chunk.offset));
            w.field_struct(column_chunk::kMetaData);
            w.field_i32(column_meta::kType, static_cast<std::int32_t>(physical_type_of(column.type)));
            write_encodings(w, chunk);
            // The path has a single element because every leaf hangs directly below the root; the
            // root's own name isn't part of it.
            w.field_list(column_meta::kPathInSchema, CompactType::Binary, 1);
            w.element_binary(column.name);
            w.field_i32(column_meta::kCodec, static_cast<std::int32_t>(meta.codec));
            w.field_i64(column_meta::kNumValues, i64(chunk.num_values));
            w.field_i64(column_meta::kTotalUncompressedSize, i64(chunk.total_uncompressed_size));
            w.field_i64(column_meta::kTotalCompressedSize, i64(chunk.total_compressed_size));
            w.field_i64(column_meta::kDataPageOffset, i64(data_page_offset(chunk)));
            // Present only when the chunk starts with a dictionary page, which then lies at the
            // chunk's offset, while data_page_offset points just past it.
            if (!chunk.pages.empty() && is_dictionary_page(chunk.pages.front()))
                w.field_i64(column_meta::kDictionaryPageOffset, i64(chunk.offset));
            write_statistics(w, column_meta::kStatistics, chunk.statistics);
            write_encoding_stats(w, chunk);
            w.end_struct();  // ColumnMetaData
            // Each index is optional on its own. A chunk for which write_column_index returned
            // false can still point to its offset index.
            if (chunk.offset_index) {
                w.field_i64(column_chunk::kOffsetIndexOffset, i64(chunk.offset_index->offset));
                w.field_i32(column_chunk::kOffsetIndexLength, static_cast<std::int32_t>(chunk.offset_index->length));
            }
            if (chunk.column_index) {
                w.field_i64(column_chunk::kColumnIndexOffset, i64(chunk.column_index->offset));
                w.field_i32(column_chunk::kColumnIndexLength, static_cast<std::int32_t>(chunk.column_index->length));
            }
            w.end_struct();  // ColumnChunk
        }
        w.field_i64(row_group::kTotalByteSize, i64(uncompressed));
        w.field_i64(row_group::kNumRows, i64(group.num_rows));
        w.field_i64(row_group::kFileOffset, i64(group.file_offset));
        w.field_i64(row_group::kTotalCompressedSize, i64(compressed));
        // The ordinal is an optional 16-bit field. Groups from index 32768 on go without it, since
        // the cast would turn their number negative.
        if (group_idx <= static_cast<std::size_t>(INT16_MAX))
            w.field_i16(row_group::kOrdinal, static_cast<std::int16_t>(group_idx));
        w.end_struct();
    }

    w.field_binary(file_meta::kCreatedBy, meta.created_by);

    // Every column orders its statistics by its type's natural order (strings byte-wise, unsigned).
    w.field_list(file_meta::kColumnOrders, CompactType::Struct, meta.schema.size());
    // One entry per leaf column, in schema order; unlike the schema list, the root gets none. Each
    // is a union whose chosen member is an empty struct.
    for (std::size_t i = 0; i < meta.schema.size(); ++i) {
        w.begin_struct();
        w.field_struct(kColumnOrderType);
        w.end_struct();
        w.end_struct();
    }
    w.end_struct();
}

}  // namespace quenza::sink::parquet
