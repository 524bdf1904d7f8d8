/*
 * Builds one JavaScript program from three fixed texts with two JSON values spliced between them,
 * and registers it for all frames. In each document the script first looks up its channel, then
 * adds the press listeners, and only where the origin is not listed goes on to the throttled
 * reports.
 */
#include "press_place_script.hpp"

#include <string>

#include "quenza-model/json/writer.hpp"
#include "user_script.hpp"

namespace corvane::app {
namespace {

constexpr std::string_view kHead = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers[)JS";
constexpr std::string_view kMiddle = R"JS(];
  if (!channel) return;
  const origins = )JS";
// Throttling covers only the press: false reports: events at 1000, 1150 and 1200 ms post at 1000
// and 1200.
constexpr std::string_view kBody = R"JS(;
  const origin = self.origin;
  const report = (press) => channel.postMessage({ press, origin });
  const on = (type, listener) => window.addEventListener(type, (e) => { if (e.isTrusted) listener(e); }, true);
  on('pointerdown', () => report(true));
  on('keydown', (e) => { if (!e.repeat) report(true); });
  if (origins.includes(origin)) return;
  let reported = -Infinity;
  const event = () => {
    const now = performance.now();
    if (now - reported < 200) return;
    reported = now;
    report(false);
  };
  // Its own input, a message, a change of focus; and what the app's page
  // makes happen in it while a press is handled: a walk in its history
  // (popstate), its leaving (removed from the page, or moved).
  for (const type of ['keydown', 'keyup', 'keypress', 'pointerup', 'mousedown', 'mouseup', 'click', 'auxclick',
                      'dblclick', 'contextmenu', 'touchstart', 'touchend', 'message', 'messageerror', 'focus',
                      'blur', 'focusin', 'focusout', 'popstate', 'pagehide', 'visibilitychange', 'unload'])
    on(type, event);
})();
)JS";

}  // namespace

void add_press_place_script(WebKitUserContentManager* content, const DocumentPolicy& documents) {
    std::string script(kHead);
    // The hyphen in the name rules out dot access, hence handlers["corvane-press"].
    quenza::json::append_string(script, kPressChannel);
    script += kMiddle;
    script += origins_json(documents);
    script += kBody;
    // WebKit exposes a message handler only in the world it was registered for; unless that is
    // kPressWorld, the script returns before adding listeners.
    add_document_start_script(content, script, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, kPressWorld);
}

}  // namespace corvane::app
