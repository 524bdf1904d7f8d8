#pragma once
// The page-side API that the shell injects at the start of every top-level
// document, before the page's own scripts:
//
//   window.corvane.invoke(command, args)  -> Promise of the command's JSON answer;
//                                            rejected with the error text (a string)
//   window.corvane.listen(event, handler) -> Promise of an unlisten function;
//                                            handler({event, payload}) per event
//
// Calls travel as one JSON text {"id": n, "cmd": name, "args": {...}} over the
// script message channel "corvane"; the shell answers through
// window.__corvane_answer(id, ok, value) and sends events through
// window.__corvane_emit(event, payload).

#include <string_view>

namespace corvane::app {

inline constexpr std::string_view kBridgeChannel = "corvane";
std::string_view bridge_script();

}  // namespace corvane::app
