#include "download_link_script.hpp"

#include <string>

#include "bridge_script.hpp"

namespace corvane::app {
namespace {

// reduced(node): whether `node` is a link that a click activates, an a or
// area with an href; if it is, its name is written without control characters.
constexpr char kReduced[] = R"JS(
  const control = /[\u0000-\u001f\u007f]/;
  const controls = /[\u0000-\u001f\u007f]/g;
  const reduced = (node) => {
    if (node.nodeType !== Node.ELEMENT_NODE) return false;
    if ((node.localName !== 'a' && node.localName !== 'area') || !node.hasAttribute('href')) return false;
    const name = node.getAttribute('download');
    if (name !== null && control.test(name)) node.setAttribute('download', name.replace(controls, '_'));
    return true;
  };
)JS";

// The link a click activates is the first link on the click's way up from
// its target (shadow trees included).
constexpr char kWindowListener[] = R"JS(
  window.addEventListener('click', (event) => {
    for (const node of event.composedPath())
      if (reduced(node)) return;
  }, true);
)JS";

// The same way up, from the element a script clicks, for links outside the
// document: out of a shadow tree to its host, and no further than the top of
// a detached tree.
constexpr char kScriptClicks[] = R"JS(
  const reduceFrom = (target) => {
    for (let node = target; node; node = node.nodeType === Node.DOCUMENT_FRAGMENT_NODE ? node.host : node.parentNode)
      if (reduced(node)) return;
  };
  const click = HTMLElement.prototype.click;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  const hooks = {
    click() {
      if (this instanceof Node) reduceFrom(this);
      return click.call(this);
    },
    dispatchEvent(event) {
      if (this instanceof Node && event instanceof Event && event.type === 'click') reduceFrom(this);
      return dispatchEvent.call(this, event);
    },
  };
  HTMLElement.prototype.click = hooks.click;
  EventTarget.prototype.dispatchEvent = hooks.dispatchEvent;
)JS";

std::string script_of(const char* body) {
    return std::string("(() => {\n  'use strict';") + kReduced + body + "})();\n";
}

}  // namespace

void add_download_link_scripts(WebKitUserContentManager* content) {
    const std::string listener = script_of(kWindowListener);
    WebKitUserScript* in_shell_world =
        webkit_user_script_new_for_world(listener.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, in_shell_world);
    webkit_user_script_unref(in_shell_world);

    const std::string hooks = script_of(kScriptClicks);
    WebKitUserScript* in_page_world =
        webkit_user_script_new(hooks.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, in_page_world);
    webkit_user_script_unref(in_page_world);
}

}  // namespace corvane::app
