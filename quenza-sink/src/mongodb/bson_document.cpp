/*
 * Converts JSON values to BSON by recursive appends into a libbson document, reporting failure as
 * text. One path builds a single owned document from a record; the other writes the rows of a
 * batch through a libbson writer into one growing buffer and remembers where each document lies.
 * Callers append rows first and ask for the document pointers afterwards, since an append may move
 * the buffer.
 */
#include "bson_document.hpp"

#include <climits>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "quenza-model/json/writer.hpp"

namespace quenza::sink::mongo {
namespace {

constexpr std::uint64_t kMaxInt64 = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

std::string unsigned_error(std::uint64_t n) {
    return fmt::format(
        "BSON does not support unsigned integers.\n"
        "                 An attempt to serialize the value: {} in a signed type failed due to the value's size.",
        n);
}

// The key is quoted as a JSON string, so the NUL byte shows up escaped in the message instead of
// raw.
std::string nul_key_error(std::string_view key) {
    std::string quoted;
    json::append_string(quoted, key);
    return fmt::format("Key {} contains a NUL byte, which BSON cannot hold", quoted);
}

Result<void, std::string> too_large() { return make_err(std::string("Document too large for BSON")); }

// Both integer kinds are named Int64 because append_value stores both as signed 64-bit integers.
const char* type_name(const json::Value& v) {
    switch (v.kind()) {
        case json::Kind::Null: return "Null";
        case json::Kind::Bool: return "Boolean";
        case json::Kind::U64:
        case json::Kind::I64: return "Int64";
        case json::Kind::F64: return "Double";
        case json::Kind::String: return "String";
        case json::Kind::Array: return "Array";
        case json::Kind::Object: return "Document";
    }
    return "Null";
}

}  // namespace

Result<void, std::string> append_value(bson_t* doc, std::string_view key, const json::Value& value) {
    // BSON stores keys as NUL-terminated strings, so a NUL inside one would end it early.
    if (std::memchr(key.data(), '\0', key.size())) return make_err(nul_key_error(key));
    // libbson takes key lengths as int; checking first keeps the cast below from wrapping.
    if (key.size() > INT_MAX) return too_large();
    const char* k = key.data();
    const int klen = static_cast<int>(key.size());
    bool ok = false;
    switch (value.kind()) {
        case json::Kind::Null: ok = bson_append_null(doc, k, klen); break;
        case json::Kind::Bool: ok = bson_append_bool(doc, k, klen, value.as_bool()); break;
        case json::Kind::U64:
            // 9223372036854775807 still fits; 9223372036854775808 would turn negative in the cast,
            // so it is refused.
            if (value.as_u64() > kMaxInt64) return make_err(unsigned_error(value.as_u64()));
            ok = bson_append_int64(doc, k, klen, static_cast<std::int64_t>(value.as_u64()));
            break;
        case json::Kind::I64: ok = bson_append_int64(doc, k, klen, value.as_i64()); break;
        case json::Kind::F64: ok = bson_append_double(doc, k, klen, value.as_f64()); break;
        case json::Kind::String: {
            const std::string_view s = value.as_string();
            if (s.size() > INT_MAX) return too_large();
            ok = bson_append_utf8(doc, k, klen, s.data(), static_cast<int>(s.size()));
            break;
        }
        case json::Kind::Array: {
            bson_t child;
            if (!bson_append_array_begin(doc, k, klen, &child)) return too_large();
            const json::Array& items = value.as_array();
            for (std::size_t i = 0; i < items.size(); ++i) {
                // BSON arrays are documents keyed "0", "1", "2" and so on. The longest 32-bit
                // index has 10 digits, so it fits in buf with its terminator. index_key may point
                // to a static string instead of buf, so the key is read through it.
                char buf[16];
                const char* index_key = nullptr;
                const std::size_t n = bson_uint32_to_string(static_cast<std::uint32_t>(i), &index_key, buf, sizeof buf);
                auto r = append_value(&child, std::string_view(index_key, n), items[i]);
                if (!r.ok()) {
                    // The child writes into the parent's storage, so it is closed on failure too
                    // before the parent is used or dropped. The items already appended stay in the
                    // parent.
                    bson_append_array_end(doc, &child);
                    return r;
                }
            }
            ok = bson_append_array_end(doc, &child);
            break;
        }
        case json::Kind::Object: {
            bson_t child;
            if (!bson_append_document_begin(doc, k, klen, &child)) return too_large();
            for (const json::Member& m : value.as_object()) {
                auto r = append_value(&child, m.key, m.value);
                if (!r.ok()) {
                    bson_append_document_end(doc, &child);
                    return r;
                }
            }
            ok = bson_append_document_end(doc, &child);
            break;
        }
    }
    // The append calls return false when the document would outgrow BSON's 32-bit size, hence the
    // one error for them all.
    if (!ok) return too_large();
    return {};
}

Result<Document, std::string> record_to_document(const json::Value& record) {
    Document doc;
    if (record.is_object()) {
        for (const json::Member& m : record.as_object()) {
            auto r = append_value(doc.get(), m.key, m.value);
            if (!r.ok()) return make_err(std::move(r).error());
        }
        return doc;
    }
    // A value that cannot be converted at all reports that first.
    auto r = append_value(doc.get(), "value", record);
    if (!r.ok()) return make_err(std::move(r).error());
    // A record of 5 converts without trouble under "value" and still ends here, with "got Int64
    // instead"; the trial document is discarded.
    return make_err(fmt::format("Could not be serialized to Document, got {} instead", type_name(record)));
}

DocumentBatch::DocumentBatch() {
    buflen_ = 64 * 1024;
    buf_ = static_cast<std::uint8_t*>(bson_malloc(buflen_));
    // The writer keeps the addresses of buf_ and buflen_ and updates both when it grows the
    // buffer, which ties it to this object's location.
    writer_ = bson_writer_new(&buf_, &buflen_, 0, bson_realloc_ctx, nullptr);
}

DocumentBatch::~DocumentBatch() {
    // The writer does not own the buffer, so it goes first and the buffer is freed separately.
    bson_writer_destroy(writer_);
    bson_free(buf_);
}

void DocumentBatch::clear() {
    bson_writer_destroy(writer_);
    // A fresh writer at offset 0 overwrites the old documents while using the buffer at its grown
    // size.
    writer_ = bson_writer_new(&buf_, &buflen_, 0, bson_realloc_ctx, nullptr);
    spans_.clear();
}

Result<void, std::string> DocumentBatch::append_row(const RecordKeys& keys, std::span<const json::Value> row) {
    const std::size_t start = bson_writer_get_length(writer_);
    bson_t* doc = nullptr;
    if (!bson_writer_begin(writer_, &doc)) return too_large();
    for (std::size_t c = 0; c < row.size(); ++c) {
        auto r = append_value(doc, keys[c], row[c]);
        if (!r.ok()) {
            // Rollback returns the writer to start, and no span is recorded, so the next row takes
            // the failed row's place.
            bson_writer_rollback(writer_);
            return r;
        }
    }
    bson_writer_end(writer_);
    // Documents of 30 and 20 bytes give the spans (0, 30) and (30, 20).
    spans_.emplace_back(start, bson_writer_get_length(writer_) - start);
    return {};
}

const bson_t* const* DocumentBatch::documents() {
    // Both vectors get their full size before the loop, because pointers_ holds addresses of
    // elements in views_ that a later resize could move.
    views_.resize(spans_.size());
    pointers_.resize(spans_.size());
    for (std::size_t i = 0; i < spans_.size(); ++i) {
        // The view reads the bytes in place without copying them.
        bson_init_static(&views_[i].doc, buf_ + spans_[i].first, spans_[i].second);
        pointers_[i] = &views_[i].doc;
    }
    return pointers_.data();
}

}  // namespace quenza::sink::mongo
