#pragma once
// The page-side API that the shell injects at the start of every top-level
// document, before the page's own scripts:
//
//   window.corvane.invoke(command, args)  -> Promise of the command's JSON answer;
//                                            rejected with the error text (a string)
//   window.corvane.listen(event, handler) -> Promise of an unlisten function;
//                                            handler({event, payload}) per event
//
// Two scripts make it. The channel script runs in a script world of its own
// (kBridgeWorld), which page scripts cannot enter: only there does the script
// message channel kBridgeChannel exist. It hands the page-API script one end
// of a MessageChannel (a window message whose source is the window itself, so
// no frame can forge it) and relays calls and events over it. A call goes to
// the shell as {url: location.href, call: '{"cmd": name, "args": {...}}'} and
// is answered through the channel's own reply, {ok, value} or {ok, error},
// which reaches only the document that posted it. Events come from the shell
// through window.__corvane_emit(event, payload) of the channel's world.
//
// Whether a document is one of the app's is decided inside it, once, by its
// own address as its script world reads it (not by the view's address, which
// may already be the next page's): a document of another origin gets no
// event, and its calls go out without their text, so that the shell refuses
// them by the address alone, whatever their size.
//
// Frames get neither script: a frame's scripts see no channel that reaches a
// command. (A frame of the page's own origin may use parent.corvane: the
// browser's same-origin rule makes it the page.)

#include <string>
#include <string_view>

#include "document_policy.hpp"

namespace corvane::app {

inline constexpr std::string_view kBridgeChannel = "corvane";
inline constexpr char kBridgeWorld[] = "corvane-bridge";

//! The page's own world: window.corvane.
std::string_view page_api_script();
//! The bridge world: the channel, the relay and __corvane_emit, for the
//! documents of `documents`' origins.
std::string channel_script(const DocumentPolicy& documents);

}  // namespace corvane::app
