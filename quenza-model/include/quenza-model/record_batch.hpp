#pragma once
// Generated rows travel from the engine to the sinks as batches of records.
//
// A record is a JSON object from column name to value, keys in column order.
// Every record of a batch has the same keys, so a batch stores the key list
// once (shared by every batch of an entity) and the values row by row.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quenza-model/json/value.hpp"

namespace quenza {

//! The keys of an entity's records: unique names in column order.
class RecordKeys {
public:
    explicit RecordKeys(std::vector<std::string> names);

    std::size_t size() const noexcept { return names_.size(); }
    const std::string& operator[](std::size_t i) const noexcept { return names_[i]; }
    const std::vector<std::string>& names() const noexcept { return names_; }
    //! Key positions ordered by byte-wise comparison of the names.
    const std::vector<std::size_t>& sorted_order() const noexcept { return sorted_; }
    //! Position of a key, or size() when absent.
    std::size_t index_of(std::string_view name) const noexcept;

private:
    std::vector<std::string> names_;
    std::vector<std::size_t> sorted_;
};

class RecordBatch {
public:
    RecordBatch() = default;
    //! An empty batch with room for `rows` records of these keys.
    RecordBatch(std::shared_ptr<const RecordKeys> keys, std::size_t rows_hint = 0);

    const std::shared_ptr<const RecordKeys>& keys_ptr() const noexcept { return keys_; }
    //! The key list; a batch built without one has records without keys.
    const RecordKeys& keys() const noexcept { return keys_ ? *keys_ : no_keys(); }
    std::size_t column_count() const noexcept { return keys_ ? keys_->size() : 0; }
    std::size_t size() const noexcept { return rows_; }
    bool empty() const noexcept { return rows_ == 0; }

    //! Appends one record whose values the caller then fills in key order.
    std::span<json::Value> append_row();
    //! Appends `n` records of nulls, to be filled through row().
    void append_rows(std::size_t n);
    std::span<const json::Value> row(std::size_t i) const noexcept {
        return {cells_.data() + i * column_count(), column_count()};
    }
    std::span<json::Value> row(std::size_t i) noexcept { return {cells_.data() + i * column_count(), column_count()}; }

    //! Record `i` as a JSON object (a copy; for tests and slow paths).
    json::Value record(std::size_t i) const;

private:
    static const RecordKeys& no_keys() noexcept;

    std::shared_ptr<const RecordKeys> keys_;
    std::vector<json::Value> cells_;
    std::size_t rows_ = 0;
};

//! Writes record `i` of a batch as compact JSON text (an object, keys in order).
void write_record_compact(std::string& out, const RecordBatch& batch, std::size_t i);

}  // namespace quenza
