#pragma once
// Records as BSON documents.
//
// Values convert recursively: null, booleans, every integer as a 64-bit
// integer (small ones too), floats as doubles, texts as strings, arrays and
// objects (keys in their order) as arrays and embedded documents. A value BSON
// cannot hold (an unsigned integer above 2^63 - 1, a key with a NUL byte)
// fails the whole record with a text that says why.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <bson/bson.h>

#include "driver.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/record_batch.hpp"
#include "quenza-model/result.hpp"

namespace quenza::sink::mongo {

//! Appends `value` under `key` to `doc`. On failure `doc` may hold part of the
//! value; the caller drops the document.
Result<void, std::string> append_value(bson_t* doc, std::string_view key, const json::Value& value);

//! One record as an owned document. A record that is not a JSON object fails
//! with "Could not be serialized to Document, got {} instead".
Result<Document, std::string> record_to_document(const json::Value& record);

//! The documents of one batch, written back to back into one buffer that is
//! kept across batches, so converting a batch allocates nothing per row once
//! the buffer has grown.
class DocumentBatch {
public:
    DocumentBatch();
    ~DocumentBatch();
    DocumentBatch(const DocumentBatch&) = delete;
    DocumentBatch& operator=(const DocumentBatch&) = delete;

    //! Forgets the documents; keeps the memory.
    void clear();
    //! Appends one row of a batch as a document; a failed row leaves nothing behind.
    Result<void, std::string> append_row(const RecordKeys& keys, std::span<const json::Value> row);
    std::size_t size() const noexcept { return spans_.size(); }
    //! The documents in append order; valid until the next clear or append.
    const bson_t* const* documents();

private:
    std::uint8_t* buf_ = nullptr;
    std::size_t buflen_ = 0;
    bson_writer_t* writer_ = nullptr;
    std::vector<std::pair<std::size_t, std::size_t>> spans_;  //!< offset and length per document
    // bson_t's 128-byte alignment sits on its typedef, which a template
    // argument drops; the wrapper keeps it, and the pointers name the struct.
    struct alignas(alignof(bson_t)) View {
        bson_t doc;
    };
    std::vector<View> views_;
    std::vector<const struct _bson_t*> pointers_;
};

}  // namespace quenza::sink::mongo
