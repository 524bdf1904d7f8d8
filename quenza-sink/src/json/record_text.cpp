/*
 * Turns a record batch into JSON text appended to the caller's string, as NDJSON lines or as
 * pretty array elements. Both functions first build the batch's key fragments, then walk the rows,
 * appending one fragment and one value per column. Brackets and the separator between batches are
 * left to the caller.
 */
#include "record_text.hpp"

#include <vector>

#include "quenza-model/json/writer.hpp"

namespace quenza::sink {
namespace {

// The keys of a batch escaped once, each with what precedes its value, so the
// per-record loop only appends.
class KeyFragments {
public:
    KeyFragments(const RecordBatch& batch, std::string_view first_prefix, std::string_view prefix,
                 std::string_view separator) {
        const std::size_t n = batch.column_count();
        bounds_.reserve(n + 1);
        // Offsets are stored rather than views because text_ may reallocate while it grows. For
        // NDJSON keys a and b the text is {"a":,"b": and the bounds are 0, 5, 10.
        bounds_.push_back(0);
        for (std::size_t c = 0; c < n; ++c) {
            text_.append(c == 0 ? first_prefix : prefix);
            json::append_string(text_, batch.keys()[c]);
            text_.append(separator);
            bounds_.push_back(text_.size());
        }
    }
    std::string_view operator[](std::size_t c) const noexcept {
        return std::string_view(text_).substr(bounds_[c], bounds_[c + 1] - bounds_[c]);
    }

private:
    std::string text_;
    std::vector<std::size_t> bounds_;
};

}  // namespace

void append_ndjson_lines(std::string& out, const RecordBatch& batch) {
    const KeyFragments keys(batch, "{", ",", ":");
    const std::size_t n = batch.column_count();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        const auto row = batch.row(i);
        // The opening brace belongs to the first key's fragment, so a batch without columns must
        // add it here to give {}.
        if (n == 0) out.push_back('{');
        for (std::size_t c = 0; c < n; ++c) {
            out.append(keys[c]);
            json::write_compact(out, row[c]);
        }
        out.append("}\n");
    }
}

void append_pretty_elements(std::string& out, const RecordBatch& batch) {
    const KeyFragments keys(batch, "  {\n    ", ",\n    ", ": ");
    const std::size_t n = batch.column_count();
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // The separator precedes every element but the first, so a batch ends without one and the
        // next batch can be joined on.
        if (i) out.append(",\n");
        if (n == 0) {
            out.append("  {}");
            continue;
        }
        const auto row = batch.row(i);
        for (std::size_t c = 0; c < n; ++c) {
            out.append(keys[c]);
            json::write_pretty(out, row[c], 2);
        }
        out.append("\n  }");
    }
}

}  // namespace quenza::sink
