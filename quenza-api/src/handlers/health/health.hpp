#pragma once
// The probes GET /health and GET /ready: fixed answers that check nothing.

#include "http/message.hpp"

namespace quenza::api {

//! 200 {"status":"ok","version":"0.1.0"}
Response health();
//! 200 {"status":"ready","version":"0.1.0"}
Response ready();

}  // namespace quenza::api
