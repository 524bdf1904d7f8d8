/*
 * Turns the JSON values of one key into entries of a typed Parquet column. The type is picked from
 * a first value; appending then runs one loop for that type, so the type switch happens once per
 * call and not once per value. Each row yields exactly one entry, a value or a null, which keeps
 * columns aligned by row.
 */
#include "parquet/column_conversion.hpp"

#include <cstdint>
#include <limits>

#include "parquet/boolean_column_writer.hpp"
#include "parquet/double_column_writer.hpp"
#include "parquet/int64_column_writer.hpp"
#include "parquet/string_column_writer.hpp"
#include "quenza-model/json/writer.hpp"

namespace quenza::sink::parquet {
namespace {

// The largest unsigned value that fits a signed 64-bit column; the type choice and the conversion
// both test against it.
constexpr auto kInt64Max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// Walks one column of a batch stored row by row: a step of column_count values lands on the same
// key in the next row. With 5 columns and key 2, the offsets from the first row are 2, 7, 12. The
// cast is unchecked, so Writer must be the real type of base.
template <class Writer, class Append>
void for_each_value(ColumnWriter& base, const RecordBatch& batch, std::size_t key, std::size_t first_row,
                    std::size_t count, Append&& append) {
    auto& writer = static_cast<Writer&>(base);
    const std::size_t stride = batch.column_count();
    const json::Value* value = batch.row(first_row).data() + key;
    for (std::size_t row = 0; row < count; ++row, value += stride) append(writer, *value);
}

}  // namespace

ParquetColumnType column_type_of(const json::Value& first) noexcept {
    switch (first.kind()) {
        case json::Kind::Bool: return ParquetColumnType::Boolean;
        case json::Kind::I64: return ParquetColumnType::Int64;
        case json::Kind::U64:
            // 9223372036854775807 still gives Int64; one more gives Float64, which may round it.
            return first.as_u64() <= kInt64Max ? ParquetColumnType::Int64 : ParquetColumnType::Float64;
        case json::Kind::F64: return ParquetColumnType::Float64;
        default: return ParquetColumnType::Utf8;
    }
}

void append_values(ColumnWriter& writer, ParquetColumnType type, const RecordBatch& batch, std::size_t key,
                   std::size_t first_row, std::size_t count, std::string& scratch) {
    // for_each_value looks up first_row before its loop, and an empty range need not have such a
    // row.
    if (count == 0) return;
    switch (type) {
        case ParquetColumnType::Boolean:
            for_each_value<BooleanColumnWriter>(writer, batch, key, first_row, count,
                                                [](BooleanColumnWriter& w, const json::Value& v) {
                                                    if (v.is_bool()) w.append(v.as_bool());
                                                    else w.append_null();
                                                });
            return;
        case ParquetColumnType::Int64:
            for_each_value<Int64ColumnWriter>(writer, batch, key, first_row, count,
                                              [](Int64ColumnWriter& w, const json::Value& v) {
                                                  // A value of float kind becomes null even when it is
                                                  // whole, such as 2.0, and so does an unsigned value
                                                  // above the signed range.
                                                  if (v.is_i64()) w.append(v.as_i64());
                                                  else if (v.is_u64() && v.as_u64() <= kInt64Max)
                                                      w.append(static_cast<std::int64_t>(v.as_u64()));
                                                  else w.append_null();
                                              });
            return;
        case ParquetColumnType::Float64:
            for_each_value<DoubleColumnWriter>(writer, batch, key, first_row, count,
                                               [](DoubleColumnWriter& w, const json::Value& v) {
                                                   // Integers are accepted as well; beyond 2^53 a
                                                   // double may hold a rounded value.
                                                   if (v.is_number()) w.append(v.to_f64());
                                                   else w.append_null();
                                               });
            return;
        case ParquetColumnType::Utf8:
            for_each_value<StringColumnWriter>(writer, batch, key, first_row, count,
                                               [&scratch](StringColumnWriter& w, const json::Value& v) {
                                                   // Text goes in without JSON quotes, whereas other
                                                   // kinds are stored as their compact JSON, so the
                                                   // number 5 and the text "5" give the same entry.
                                                   if (v.is_string()) {
                                                       w.append(v.as_string());
                                                   } else if (v.is_null()) {
                                                       // A JSON null becomes an empty string here, not a
                                                       // Parquet null as in the other column types.
                                                       w.append(std::string_view());
                                                   } else {
                                                       scratch.clear();
                                                       json::write_compact(scratch, v);
                                                       w.append(scratch);
                                                   }
                                               });
            return;
    }
}

}  // namespace quenza::sink::parquet
