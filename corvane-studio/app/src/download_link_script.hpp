#pragma once
// Keeps the names of the app's own download links. WebKit carries the name
// of an <a download> link through an HTTP header, which cannot hold a line
// break: at the click's default action WebKit drops such a name, and the
// click becomes a navigation to the link's address (the window then saves
// it all the same, under the name WebKit gives it: navigation_policy.hpp).
// WebKit writes the other control characters of a name as '_' itself.
//
// A script in every document of the app's origins (its page, its frames and
// the empty frames it makes, each a realm of its own), before the page's
// scripts, writes every control character of a link's name as '_' on the
// link a click (the main button's click, or the middle one's auxclick)
// activates, when the click starts and again after the page's own listeners
// of the click (its own, an onclick attribute's, and those of the top of its
// way), so that a name the page gives while the click runs is reduced too.
// It finds that link on the click's way up from its target:
// - for a click that passes the window (the user's, or a script's on a link
//   in the document), from a listener of the window;
// - inside a closed shadow root, whose nodes only the root itself sees, from
//   a listener of each root that attachShadow() makes;
// - for a script's click() or dispatchEvent() of a click, in any of the
//   realms, from the call: a link out of the document, which no click of the
//   user's reaches and whose click never passes the window.
// The name is reduced on the link however the page set it (property,
// attribute, markup). A closed shadow root declared in markup is out of
// reach, and so is a name given by a listener after one that stops the
// click. UI thread.

#include <webkit2/webkit2.h>

#include "document_policy.hpp"

namespace corvane::app {

//! Adds the script to every document loaded with `content`; `documents` names the app's origins.
void add_download_link_script(WebKitUserContentManager* content, const DocumentPolicy& documents);

}  // namespace corvane::app
