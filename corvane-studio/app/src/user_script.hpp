#pragma once
// A script that runs in each document of a view from the document's start,
// before the page's own scripts.

#include <webkit2/webkit2.h>

#include <string>

namespace corvane::app {

//! Adds `code` to the documents loaded with `content`, in `frames`; in the
//! script world named `world`, or in the page's own without one.
void add_document_start_script(WebKitUserContentManager* content, const std::string& code,
                               WebKitUserContentInjectedFrames frames, const char* world = nullptr);

}  // namespace corvane::app
