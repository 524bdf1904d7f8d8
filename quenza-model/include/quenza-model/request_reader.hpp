#pragma once
// Reading the JSON bodies of the start-run and connection-test routes. A body
// holds exactly one JSON value, optionally surrounded by whitespace; a body
// that does not fit yields its JsonReadError and no record at all.

#include <string_view>

#include "quenza-model/job.hpp"
#include "quenza-model/json/read_error.hpp"
#include "quenza-model/result.hpp"

namespace quenza {

Result<RunJobRequest, JsonReadError> read_run_job_request(std::string_view body);
Result<TestConnectionRequest, JsonReadError> read_test_connection_request(std::string_view body);

}  // namespace quenza
