/*
 * Keeps one non-owning span pointer per thread, which nested scopes set on entry and restore on
 * exit.
 */
#include "main/log_span.hpp"

namespace quenza::api {
namespace {
thread_local const LogSpan* t_current = nullptr;
}

const LogSpan* current_log_span() noexcept { return t_current; }

SpanScope::SpanScope(const LogSpan* span) noexcept : previous_(t_current) { t_current = span; }
SpanScope::~SpanScope() { t_current = previous_; }

}  // namespace quenza::api
