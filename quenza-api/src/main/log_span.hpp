#pragma once
// The span context of log lines: the request being served, shown before the
// target of every line logged while it is current on the thread.

#include <string>

namespace quenza::api {

struct LogSpan {
    std::string name;    //!< "request"
    std::string fields;  //!< "method=GET uri=/health version=HTTP/1.1"
};

//! The span current on this thread, or nullptr.
const LogSpan* current_log_span() noexcept;

//! Makes `span` current for the lifetime of the scope (nullptr: none); scopes nest.
class SpanScope {
public:
    explicit SpanScope(const LogSpan* span) noexcept;
    ~SpanScope();
    SpanScope(const SpanScope&) = delete;
    SpanScope& operator=(const SpanScope&) = delete;

private:
    const LogSpan* previous_;
};

}  // namespace quenza::api
