#pragma once
// JSON text of a batch's records as the JSON sink writes them, keys in the record's
// own order: compact lines for NDJSON, pretty array elements for the array file.

#include <string>

#include "quenza-model/record_batch.hpp"

namespace quenza::sink {

//! Each record as compact JSON followed by "\n".
void append_ndjson_lines(std::string& out, const RecordBatch& batch);

//! Each record as a pretty array element (indented one level, two spaces), the
//! elements joined by ",\n", with no separator before the first or after the last.
void append_pretty_elements(std::string& out, const RecordBatch& batch);

}  // namespace quenza::sink
