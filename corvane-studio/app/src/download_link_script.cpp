#include "download_link_script.hpp"

#include <string>
#include <string_view>

#include "user_script.hpp"

namespace corvane::app {
namespace {

constexpr std::string_view kHead = R"JS((() => {
  'use strict';
  const origins = )JS";
constexpr std::string_view kBody = R"JS(;
  if (!origins.includes(self.origin)) return;
  const control = /[\u0000-\u001f\u007f]/;
  const controls = /[\u0000-\u001f\u007f]/g;
  // The clicks that activate a link: the main button's and the middle one's.
  const clicks = ['click', 'auxclick'];
  // A link that a click activates: an a or area with an href, of any realm.
  const isLink = (node) => node && node.nodeType === 1 && (node.localName === 'a' || node.localName === 'area') &&
                           node.hasAttribute('href');
  const reduce = (link) => {
    const name = link.getAttribute('download');
    if (name !== null && control.test(name)) link.setAttribute('download', name.replace(controls, '_'));
  };
  // The first link on the way up (`path`, its target first) of a click of
  // `type`, now and after the listeners of the click that the link and the
  // top of the way have so far: those added now run after them.
  const fromPath = (path, type) => {
    const link = path.find(isLink);
    if (!link) return;
    reduce(link);
    const again = () => reduce(link);
    link.addEventListener(type, again, { once: true });
    const top = path[path.length - 1];
    if (top !== link) top.addEventListener(type, again, { once: true });
  };
  const fromEvent = (event) => fromPath(event.composedPath(), event.type);
  for (const type of clicks) window.addEventListener(type, fromEvent, true);

  const attachShadow = Element.prototype.attachShadow;
  Element.prototype.attachShadow = function (init) {
    const root = attachShadow.call(this, init);
    if (init && init.mode === 'closed') for (const type of clicks) root.addEventListener(type, fromEvent, true);
    return root;
  };

  // The way up from a node a script clicks: out of a shadow tree to its
  // host, and no further than the top of a tree out of the document.
  const wayUp = (node) => {
    const path = [];
    for (let n = node; n; n = n.nodeType === 11 ? n.host : n.parentNode) path.push(n);
    return path;
  };
  const click = HTMLElement.prototype.click;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  HTMLElement.prototype.click = function () {
    if (this && typeof this.nodeType === 'number') fromPath(wayUp(this), 'click');
    return click.call(this);
  };
  EventTarget.prototype.dispatchEvent = function (event) {
    if (this && typeof this.nodeType === 'number' && event && clicks.includes(event.type))
      fromPath(wayUp(this), event.type);
    return dispatchEvent.call(this, event);
  };
})();
)JS";

}  // namespace

void add_download_link_script(WebKitUserContentManager* content, const DocumentPolicy& documents) {
    std::string script(kHead);
    script += origins_json(documents);
    script += kBody;
    add_document_start_script(content, script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
}

}  // namespace corvane::app
