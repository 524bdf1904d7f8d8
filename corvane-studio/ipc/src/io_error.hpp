#pragma once
// The text of an operating-system error as the shell shows it.

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace corvane::ipc::detail {

//! "No such file or directory (os error 2)".
inline std::string io_error_text(int err) {
    return fmt::format("{} (os error {})", std::system_category().message(err), err);
}

}  // namespace corvane::ipc::detail
