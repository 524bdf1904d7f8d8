/*
 * Parses whole request bodies into typed requests. Each request type has a shape table that binds
 * a key to a presence rule and a reader function, and both public functions pass their table to
 * read_body, which does the common work.
 */
#include "quenza-model/request_reader.hpp"

#include "quenza-model/json/field_readers.hpp"
#include "record_readers.hpp"

namespace quenza {
namespace {

using detail::Presence;
using json::Reader;

// The array size must equal the count in the second text. A body without volumes is accepted and
// keeps the default map, while job must be present.
const detail::RecordShape<RunJobRequest, 2> kRunJobRequestShape{
    "struct RunJobRequest",
    "struct RunJobRequest with 2 elements",
    {{
        {"job", Presence::Required, [](Reader& r, RunJobRequest& q) { return detail::read_data_gen_job(r, q.job); }},
        {"volumes", Presence::Defaulted,
         [](Reader& r, RunJobRequest& q) { return detail::read_volume_map(r, q.volumes); }},
    }},
};

const detail::RecordShape<TestConnectionRequest, 1> kTestConnectionRequestShape{
    "struct TestConnectionRequest",
    "struct TestConnectionRequest with 1 element",
    {{
        {"sink", Presence::Required,
         [](Reader& r, TestConnectionRequest& q) { return detail::read_sink_config(r, q.sink); }},
    }},
};

template <class T, std::size_t N>
Result<T, JsonReadError> read_body(std::string_view body, const detail::RecordShape<T, N>& shape) {
    Reader reader(body);
    T value{};
    // finish runs only once the record has been read, and a failure of either hands back the
    // reader's error in place of the partly filled value.
    if (!detail::read_record(reader, shape, value) || !reader.finish()) return make_err(reader.take_error());
    return value;
}

}  // namespace

Result<RunJobRequest, JsonReadError> read_run_job_request(std::string_view body) {
    return read_body(body, kRunJobRequestShape);
}

Result<TestConnectionRequest, JsonReadError> read_test_connection_request(std::string_view body) {
    return read_body(body, kTestConnectionRequestShape);
}

}  // namespace quenza
