#pragma once
// The health answer of the data generator and the data-migration service as
// the shell reads it: {"status": text, "version": text}, or [status, version].

#include <string>
#include <string_view>

#include "quenza-model/result.hpp"

namespace corvane::health {

struct HealthResponse {
    std::string status;
    std::string version;
};

//! The record, or the reader's error text ending " at line {} column {}".
quenza::Result<HealthResponse, std::string> read_health_response(std::string_view body);

}  // namespace corvane::health
