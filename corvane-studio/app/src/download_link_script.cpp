#include "download_link_script.hpp"

#include "bridge_script.hpp"

namespace corvane::app {
namespace {

// The link a click activates is the first a or area with an href on the
// click's way up from its target (shadow trees included).
constexpr char kScript[] = R"JS((() => {
  'use strict';
  const control = /[\u0000-\u001f\u007f]/;
  const controls = /[\u0000-\u001f\u007f]/g;
  window.addEventListener('click', (event) => {
    for (const node of event.composedPath()) {
      if (node.nodeType !== Node.ELEMENT_NODE) continue;
      if ((node.localName !== 'a' && node.localName !== 'area') || !node.hasAttribute('href')) continue;
      const name = node.getAttribute('download');
      if (name !== null && control.test(name)) node.setAttribute('download', name.replace(controls, '_'));
      return;
    }
  }, true);
})();
)JS";

}  // namespace

void add_download_link_script(WebKitUserContentManager* content) {
    WebKitUserScript* script =
        webkit_user_script_new_for_world(kScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
}

}  // namespace corvane::app
