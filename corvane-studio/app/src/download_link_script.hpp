#pragma once
// Keeps the names of the page's own download links. WebKit carries the name
// of an <a download> link through an HTTP header, which cannot hold a line
// break: such a name is dropped, the click becomes a navigation of the window
// to the link's address (the page's blob:), the window refuses it, and nothing
// is saved. WebKit writes the other control characters of a name as '_'
// itself; this script does so for every control character, before the click's
// default action reads the name. It runs in the shell's own script world,
// which the page's scripts cannot reach, at the start of every top-level
// document, and sees every click that passes through the window: a link in
// the document, clicked by the user or by a script. UI thread.

#include <webkit2/webkit2.h>

namespace corvane::app {

//! Adds the script to every top-level document loaded with `content`.
void add_download_link_script(WebKitUserContentManager* content);

}  // namespace corvane::app
