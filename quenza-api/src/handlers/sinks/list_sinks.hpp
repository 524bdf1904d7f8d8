#pragma once
// GET /api/v1/test-data/sinks: the destination kinds and which ones the server writes.

#include "http/message.hpp"

namespace quenza::api {

Response list_sinks();

}  // namespace quenza::api
