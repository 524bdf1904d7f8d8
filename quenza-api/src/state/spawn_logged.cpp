#include "state/spawn_logged.hpp"

#include "quenza-model/log.hpp"

namespace quenza::api {

void log_task_failure(std::string_view target, const std::string& what, std::exception_ptr failure) noexcept {
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log::error(target, "{} failed: {}", what, e.what());
        } catch (...) {
            log::error(target, "{} failed: unknown exception", what);
        }
    } catch (...) {
        // Nothing more can be said when even the log line cannot be made.
    }
}

}  // namespace quenza::api
