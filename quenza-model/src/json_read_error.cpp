/*
 * Formats a JSON read error as a single line, led by its path when there is one.
 */
#include "quenza-model/json/read_error.hpp"

namespace quenza {

std::string JsonReadError::text() const {
    if (path.empty()) return fmt::format("{} at line {} column {}", message, line, column);
    return fmt::format("{}: {} at line {} column {}", path, message, line, column);
}

}  // namespace quenza
