/*
 * Builds one script from three fixed pieces with two values between them, the app's origins and
 * the link mark, and registers it to run at document start. In the page the script encodes a
 * link's download name before WebKit reads it and puts the page's own name back afterwards.
 * link_name() in download_name.cpp is the decoder, so the mark and the escaping must change on
 * both sides together.
 */
#include "download_link_script.hpp"

#include <string>
#include <string_view>

#include "download_name.hpp"
#include "user_script.hpp"

namespace corvane::app {
namespace {

// Ends in the middle of a statement: the JSON array of origins follows directly, and the next
// piece begins with the semicolon that closes it. The enclosing function keeps the script's
// constants out of the page's global scope.
constexpr std::string_view kHead = R"JS((() => {
  'use strict';
  const origins = )JS";
constexpr std::string_view kMarkHead = R"JS(;
  const mark = )JS";
// write() turns "a/b.csv" into the mark and "a%2Fb%2Ecsv": '/' is byte 47, so hex[2] and hex[15]
// give "2F". The dot must be escaped too, since the decoder stops at the first plain one. One
// click can call write() several times; the written map stops a second pass from encoding its own
// output, where '%' would become "%25". restore() leaves the attribute alone when it no longer
// holds the written text, so a name the page has set since then survives.
constexpr std::string_view kBody = R"JS(;
  if (!origins.includes(self.origin)) return;
  // Taken before the page's scripts run, which may replace them.
  const encoder = new TextEncoder();
  const encode = TextEncoder.prototype.encode;
  const setTimeout = self.setTimeout;
  // The clicks that activate a link: the main button's and the middle one's.
  const clicks = ['click', 'auxclick'];
  // A link that a click activates: an a or area with an href, of any realm.
  const isLink = (node) => node && node.nodeType === 1 && (node.localName === 'a' || node.localName === 'area') &&
                           node.hasAttribute('href');
  // A byte WebKit passes on as it is: A-Z, a-z, 0-9, '-' and '_'.
  const plain = (b) => (b >= 48 && b <= 57) || (b >= 65 && b <= 90) || (b >= 97 && b <= 122) || b === 45 || b === 95;
  const hex = '0123456789ABCDEF';
  // The links whose name is written for WebKit now: the name the page gave, and what WebKit reads.
  const written = new WeakMap();
  // The page's name goes back on the link once the click's default action has read it.
  const restore = (link) => {
    const entry = written.get(link);
    if (!entry) return;
    written.delete(link);
    if (link.getAttribute('download') === entry.written) link.setAttribute('download', entry.name);
  };
  const write = (link) => {
    const name = link.getAttribute('download');
    if (name === null || name === '') return;
    const entry = written.get(link);
    if (entry && entry.written === name) return;
    let text = mark;
    for (const b of encode.call(encoder, name)) text += plain(b) ? String.fromCharCode(b) : '%' + hex[b >> 4] + hex[b & 15];
    link.setAttribute('download', text);
    written.set(link, { name, written: text });
    setTimeout(() => restore(link), 0);
  };
  // The first link on the way up (`path`, its target first) of a click of
  // `type`, now and after the listeners of the click that the link and the
  // top of the way have so far: those added now run after them.
  const fromPath = (path, type) => {
    const link = path.find(isLink);
    if (!link) return null;
    write(link);
    const again = () => write(link);
    link.addEventListener(type, again, { once: true });
    const top = path[path.length - 1];
    if (top !== link) top.addEventListener(type, again, { once: true });
    return link;
  };
  const fromEvent = (event) => { fromPath(event.composedPath(), event.type); };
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
  // A script's click has had its default action when the call returns.
  const click = HTMLElement.prototype.click;
  const dispatchEvent = EventTarget.prototype.dispatchEvent;
  HTMLElement.prototype.click = function () {
    const link = this && typeof this.nodeType === 'number' ? fromPath(wayUp(this), 'click') : null;
    try {
      return click.call(this);
    } finally {
      if (link) restore(link);
    }
  };
  EventTarget.prototype.dispatchEvent = function (event) {
    const link = this && typeof this.nodeType === 'number' && event && clicks.includes(event.type)
                     ? fromPath(wayUp(this), event.type) : null;
    try {
      return dispatchEvent.call(this, event);
    } finally {
      if (link) restore(link);
    }
  };
})();
)JS";

}  // namespace

void add_download_link_script(WebKitUserContentManager* content, const DocumentPolicy& documents) {
    std::string script(kHead);
    // A JSON array is also a JavaScript array literal, so it goes in as it is. The script compares
    // self.origin with these strings whole, so they must be spelled exactly as the web view
    // reports an origin.
    script += origins_json(documents);
    script += kMarkHead;
    // The mark goes between single quotes without escaping, so it must not contain a quote, a
    // backslash or a line break.
    script += '\'';
    script += kLinkNameMark;
    script += '\'';
    script += kBody;
    // Frames are included because they can hold download links of the app as well. The origin test
    // runs inside each document, so a frame of another origin returns before any listener or
    // wrapper is installed.
    add_document_start_script(content, script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES);
}

}  // namespace corvane::app
