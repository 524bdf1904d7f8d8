/*
 * Turns the JSON body of a health answer into a HealthResponse or an error text. A table pairs the
 * two required members with readers that write into the record.
 */
#include "corvane-core/health/health_response.hpp"

#include "quenza-model/json/field_readers.hpp"

namespace corvane::health {
namespace {

using quenza::detail::Presence;
using quenza::json::Reader;

// The 2 in the type, the wording and the entries go together: a new field needs all three changed.
const quenza::detail::RecordShape<HealthResponse, 2> kShape{
    "struct HealthResponse",
    "struct HealthResponse with 2 elements",
    {{
        {"status", Presence::Required,
         [](Reader& r, HealthResponse& h) { return quenza::detail::read_text(r, h.status); }},
        {"version", Presence::Required,
         [](Reader& r, HealthResponse& h) { return quenza::detail::read_text(r, h.version); }},
    }},
};

}  // namespace

quenza::Result<HealthResponse, std::string> read_health_response(std::string_view body) {
    Reader reader(body);
    HealthResponse out;
    // finish() runs only once the record was read; a failure of either takes the same error path.
    if (!quenza::detail::read_record(reader, kShape, out) || !reader.finish()) {
        auto error = reader.take_error();
        error.path.clear();  // the text names the fault and its place, as the reader words it
        return quenza::make_err(error.text());
    }
    return out;
}

}  // namespace corvane::health
