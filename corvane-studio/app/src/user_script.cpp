/*
 * Wraps a piece of JavaScript as a WebKit user script and adds it to a content manager.
 */
#include "user_script.hpp"

namespace corvane::app {

void add_document_start_script(WebKitUserContentManager* content, const std::string& code,
                               WebKitUserContentInjectedFrames frames, const char* world) {
    constexpr auto kStart = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
    // Both null lists are URI filters: without them, no document is left out by its address.
    WebKitUserScript* script =
        world != nullptr ? webkit_user_script_new_for_world(code.c_str(), frames, kStart, world, nullptr, nullptr)
                         : webkit_user_script_new(code.c_str(), frames, kStart, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace corvane::app
