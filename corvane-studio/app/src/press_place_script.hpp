#pragma once
// Where the user's presses are made, as the pages themselves report it.
// WebKit tells the view of a press, not the page inside it (the app's page,
// or one of its frames) that gets it. A script in the shell's own script
// world, which the pages' scripts cannot reach, runs in every document,
// frames included, from its start, and posts to kPressChannel:
// - each press of a button, and each first press of a key, that the user
//   makes in that document (trusted events only): {press: true, origin};
// - in a document of another origin than the app's, anything else that may
//   hand it the user's gesture: its own input (a key held down, a button let
//   go), a message posted to it, a change of its focus, and what the page
//   that holds it does to it while handling a press (a walk in its history,
//   its removal); at most one such report every 200 ms: {press: false, origin}.
// `origin` is the document's own (the one an about:blank frame inherits),
// "null" for an opaque one. The listeners are the first of the window's,
// and nothing else of the page's runs in their world. UI thread.

#include <webkit2/webkit2.h>

#include <string_view>

#include "document_policy.hpp"

namespace corvane::app {

inline constexpr char kPressWorld[] = "corvane-presses";
inline constexpr char kPressChannel[] = "corvane-press";

//! Adds the script to every document loaded with `content`; `documents` names the app's origins.
void add_press_place_script(WebKitUserContentManager* content, const DocumentPolicy& documents);

}  // namespace corvane::app
