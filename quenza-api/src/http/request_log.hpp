#pragma once
// The request log layer: a "request" span around each request that gets past
// the CORS layer, and up to three events. Its target is not under "quenza", so
// the bare log level decides: with INFO only failures are written.

#include <chrono>
#include <memory>
#include <string_view>

#include "http/message.hpp"
#include "main/log_span.hpp"

namespace quenza::api {

inline constexpr std::string_view kRequestLogTarget = "http::request";

class RequestLog {
public:
    //! Opens the span (when DEBUG is on for the layer's target) and logs "started processing request".
    explicit RequestLog(const Request& request);

    //! The span for the handler's own lines; nullptr when spans are off.
    const std::shared_ptr<const LogSpan>& span() const noexcept { return span_; }

    //! The answer's head is ready: "finished processing request", and
    //! "response failed" for a server error.
    void finished(unsigned status) const;

private:
    std::chrono::steady_clock::time_point start_;
    std::shared_ptr<const LogSpan> span_;
};

}  // namespace quenza::api
