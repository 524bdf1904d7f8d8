#pragma once
// POST /api/v1/test-data/test-connection: builds the sink of a configuration
// and runs only its connection test. Blocks for as long as the test takes, so
// it runs on the blocking pool, never on the threads that serve HTTP.

#include "http/message.hpp"

namespace quenza::api {

//! 200 {"success":true,"latencyMs":n,"details":"Csv connection successful"} or
//! 400 {"success":false,"latencyMs":n,"error":"..."}.
Response test_sink_connection(const Request& request);

}  // namespace quenza::api
