#pragma once
// How JSON values become Parquet column entries: the first value seen for a key
// decides the column's type, and every later value is converted to that type
// (or becomes null where it cannot be).

#include <cstddef>
#include <string>

#include "parquet/column_writer.hpp"
#include "parquet/parquet_metadata.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/record_batch.hpp"

namespace quenza::sink::parquet {

//! The column type decided by a key's first value: booleans Boolean, integers in
//! the signed 64-bit range Int64, larger integers and floats Float64, anything
//! else (null, text, array, object) Utf8.
ParquetColumnType column_type_of(const json::Value& first) noexcept;

//! Appends the values of key `key` for rows [first_row, first_row + count) of
//! `batch` to `writer`, a writer of column type `type`. `scratch` is reused for
//! the JSON text of values that a text column receives as non-text.
void append_values(ColumnWriter& writer, ParquetColumnType type, const RecordBatch& batch, std::size_t key,
                   std::size_t first_row, std::size_t count, std::string& scratch);

}  // namespace quenza::sink::parquet
