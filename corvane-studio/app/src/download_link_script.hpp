#pragma once
// Keeps the names of the app's own download links whole. WebKit carries the
// name of an <a download> link through an HTTP header and its own rules for
// a file name: it drops a name with a line break (the click then becomes a
// navigation to the link's address, which the window saves all the same,
// under the name WebKit gives it: navigation_policy.hpp), cuts a name at
// its last '/', drops leading and trailing spaces and dots, and writes '\',
// '?', ':', '"', '*', '<', '>', '|', '~' and control and format characters
// as '_'. The shell keeps more (download_name.hpp).
//
// So a script in every document of the app's origins (its page, its frames
// and the empty frames it makes, each a realm of its own), before the
// page's scripts, writes the name of the link that a click (the main
// button's click, or the middle one's auxclick) activates in a form WebKit
// passes on unchanged and the shell reads back (kLinkNameMark, then the
// name's UTF-8 bytes, all but A-Z, a-z, 0-9, '-' and '_' as %XX; a lone
// surrogate of the page's text, which is no character, as U+FFFD), when the
// click starts and again after the page's own listeners of the click (its
// own, an onclick attribute's, and those of the top of its way), so that a
// name the page gives while the click runs is kept too. Once the click's
// default action has read it, the link gets the page's name back: a
// script's click() or dispatchEvent() as soon as the call returns, any
// other click in a task after it. It finds that link on the click's way up
// from its target:
// - for a click that passes the window (the user's, or a script's on a link
//   in the document), from a listener of the window;
// - inside a closed shadow root, whose nodes only the root itself sees, from
//   a listener of each root that attachShadow() makes;
// - for a script's click() or dispatchEvent() of a click, in any of the
//   realms, from the call: a link out of the document, which no click of the
//   user's reaches and whose click never passes the window.
// The name is written on the link however the page set it (property,
// attribute, markup); between the click's start and its default action the
// page's listeners read the written form. A closed shadow root declared in
// markup is out of reach, and so is a name given by a listener after one
// that stops the click: their names go by WebKit's rules. UI thread.

#include <webkit2/webkit2.h>

#include "document_policy.hpp"

namespace corvane::app {

//! Adds the script to every document loaded with `content`; `documents` names the app's origins.
void add_download_link_script(WebKitUserContentManager* content, const DocumentPolicy& documents);

}  // namespace corvane::app
