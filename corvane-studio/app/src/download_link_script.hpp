#pragma once
// Keeps the names of the page's own download links. WebKit carries the name
// of an <a download> link through an HTTP header, which cannot hold a line
// break: such a name is dropped, the click becomes a navigation of the window
// to the link's address (the page's blob:), the window refuses it, and nothing
// is saved. WebKit writes the other control characters of a name as '_'
// itself; two scripts do so for every control character, before the click's
// default action reads the name, at the start of every top-level document:
// - in the shell's own script world, which the page's scripts cannot reach,
//   a listener for every click that passes through the window: a link in the
//   document, clicked by the user or by a script;
// - in the page's world, before the page's scripts, click() and
//   dispatchEvent() of a click: a link never put in the document (made by a
//   script and clicked at once, the common way to save a blob:), which no
//   click of the user's reaches and whose click never passes the window.
// Either way the name is reduced on the link the click activates, however the
// page set it (property, attribute, markup). UI thread.

#include <webkit2/webkit2.h>

namespace corvane::app {

//! Adds the scripts to every top-level document loaded with `content`.
void add_download_link_scripts(WebKitUserContentManager* content);

}  // namespace corvane::app
