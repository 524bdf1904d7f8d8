#pragma once
// A call as the bridge world posts it, {url, call: '{"cmd": name, "args": {...}}'},
// read from its JavaScript value. The calling document's address is read and
// judged first: the call text of a document that is not the app's is never
// read, however large. The thread that owns the value (the UI thread).

#include <jsc/jsc.h>

#include <cstdint>
#include <string>

#include "document_policy.hpp"
#include "quenza-model/json/value.hpp"
#include "quenza-model/result.hpp"

namespace corvane::app {

struct BridgeCall {
    std::string url;  //!< the calling document's address, as its own script world read it
    std::string command;
    quenza::json::Value args;  //!< an object; {} when the call named none
};

enum class CallProblem : std::uint8_t {
    Unreadable,       //!< not the bridge's form
    ForeignDocument,  //!< the calling document is not one of the app's
};

quenza::Result<BridgeCall, CallProblem> read_bridge_call(JSCValue* value, const DocumentPolicy& documents);

}  // namespace corvane::app
