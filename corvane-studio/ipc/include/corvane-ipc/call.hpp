#pragma once
// One call of the page into the shell, and the way its answer goes back.

#include <functional>
#include <string>

#include "quenza-model/json/value.hpp"
#include "quenza-model/result.hpp"

namespace corvane::ipc {

struct Call {
    std::string command;       //!< "get_api_url", "plugin:fs|read_text_file"
    quenza::json::Value args;  //!< an object of named arguments (null counts as none)
    std::string window;        //!< label of the calling window
    std::string origin;        //!< URL (or origin) of the calling page
};

//! A command's JSON result, or its error text.
using Answer = quenza::Result<quenza::json::Value, std::string>;

//! Receives the answer of one call, exactly once, on any thread.
using Responder = std::function<void(Answer)>;

}  // namespace corvane::ipc
