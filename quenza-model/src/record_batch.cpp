/*
 * Stores records as one flat, row-major array of JSON cells beside a shared list of column names.
 * Rows are appended as blank cells for the caller to fill, and a row can be read back as a JSON
 * object or written straight to text.
 */
#include "quenza-model/record_batch.hpp"

#include <algorithm>
#include <numeric>

#include "quenza-model/json/writer.hpp"

namespace quenza {

RecordKeys::RecordKeys(std::vector<std::string> names) : names_(std::move(names)), sorted_(names_.size()) {
    std::iota(sorted_.begin(), sorted_.end(), std::size_t{0});
    // Sorts positions and leaves the names in place: names {"b","a"} give sorted_ {1,0}.
    std::sort(sorted_.begin(), sorted_.end(), [this](std::size_t a, std::size_t b) { return names_[a] < names_[b]; });
}

std::size_t RecordKeys::index_of(std::string_view name) const noexcept {
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i] == name) return i;
    // The name count means "not found"; with duplicate names the first position wins.
    return names_.size();
}

const RecordKeys& RecordBatch::no_keys() noexcept {
    static const RecordKeys none{{}};
    return none;
}

RecordBatch::RecordBatch(std::shared_ptr<const RecordKeys> keys, std::size_t rows_hint) : keys_(std::move(keys)) {
    cells_.reserve(rows_hint * column_count());
}

std::span<json::Value> RecordBatch::append_row() {
    const std::size_t n = column_count();
    cells_.resize(cells_.size() + n);
    ++rows_;
    // With three columns the second row starts at cell 3. The next append may reallocate the
    // cells, so the span must be filled before then.
    return {cells_.data() + (rows_ - 1) * n, n};
}

void RecordBatch::append_rows(std::size_t n) {
    cells_.resize(cells_.size() + n * column_count());
    rows_ += n;
}

json::Value RecordBatch::record(std::size_t i) const {
    json::Object members;
    members.reserve(column_count());
    auto values = row(i);
    for (std::size_t c = 0; c < values.size(); ++c) members.push_back(json::Member{(*keys_)[c], values[c]});
    return json::Value::object(std::move(members));
}

// Appends to out without clearing it, in column order, and builds no intermediate object as record
// does.
void write_record_compact(std::string& out, const RecordBatch& batch, std::size_t i) {
    out.push_back('{');
    auto values = batch.row(i);
    const RecordKeys& keys = batch.keys();
    for (std::size_t c = 0; c < values.size(); ++c) {
        if (c) out.push_back(',');
        json::append_string(out, keys[c]);
        out.push_back(':');
        json::write_compact(out, values[c]);
    }
    out.push_back('}');
}

}  // namespace quenza
