/*
 * Logs the start and the end of one request and measures the time between them. The constructor
 * takes the start time and may open a span; finished, called once the status is known, logs inside
 * that same span.
 */
#include "http/request_log.hpp"

#include <boost/beast/http/status.hpp>
#include <fmt/format.h>

#include "quenza-model/elapsed.hpp"
#include "quenza-model/log.hpp"

namespace quenza::api {
namespace {

std::string_view version_text(unsigned version) {
    switch (version) {
        case 9: return "HTTP/0.9";
        case 10: return "HTTP/1.0";
        case 20: return "HTTP/2.0";
        default: return "HTTP/1.1";
    }
}

}  // namespace

RequestLog::RequestLog(const Request& request) : start_(std::chrono::steady_clock::now()) {
    // Without DEBUG span_ stays null, but start_ is already set, so finished can still report the
    // latency of a failure.
    if (!log::enabled(log::Level::Debug, kRequestLogTarget)) return;
    auto span = std::make_shared<LogSpan>();
    span->name = "request";
    span->fields = fmt::format("method={} uri={} version={}", bhttp::to_string(request.method), request.target,
                               version_text(request.version));
    span_ = std::move(span);
    SpanScope scope(span_.get());
    log::debug(kRequestLogTarget, "started processing request");
}

void RequestLog::finished(unsigned status) const {
    const std::uint64_t latency = elapsed_ms(start_);
    SpanScope scope(span_.get());
    log::debug(kRequestLogTarget, "finished processing request latency={} ms status={}", latency, status);
    // Logged at error level, so a 5xx shows even when the debug events are off.
    if (status >= 500 && status <= 599)
        log::error(kRequestLogTarget, "response failed classification=Status code: {} {} latency={} ms", status,
                   bhttp::obsolete_reason(static_cast<bhttp::status>(status)), latency);
}

}  // namespace quenza::api
