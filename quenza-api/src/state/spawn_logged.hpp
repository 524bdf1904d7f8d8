#pragma once
// Background tasks whose failure is reported: a task that ends by an exception is
// logged at ERROR with what it was doing, instead of vanishing without a word.

#include <exception>
#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>

namespace quenza::api {

//! Logs "{what} failed: {reason}" at ERROR in `target` when `failure` holds an exception.
void log_task_failure(std::string_view target, const std::string& what, std::exception_ptr failure) noexcept;

//! Spawns `task` on `executor`; `describe` says, when the task has failed, what it was doing.
template <class Executor>
void spawn_logged(const Executor& executor, boost::asio::awaitable<void> task, std::string_view target,
                  std::function<std::string()> describe) {
    boost::asio::co_spawn(executor, std::move(task),
                          [target, describe = std::move(describe)](std::exception_ptr failure) {
                              if (failure) log_task_failure(target, describe(), failure);
                          });
}

}  // namespace quenza::api
