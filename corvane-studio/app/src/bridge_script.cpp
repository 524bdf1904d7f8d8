/*
 * Two scripts join a page to the shell over a MessageChannel: one gives the page window.corvane,
 * the other makes the channel and posts one of its ports to the window. A call goes from invoke
 * over the port to the relay and on to the shell's message handler, and the answer returns the
 * same way under the same id. Events enter at __corvane_emit and end in the page's listeners. The
 * page's message listener must be in place when the port is delivered, or calls stay queued.
 */
#include "bridge_script.hpp"

namespace corvane::app {

// The window message that carries the relay's port; both scripts name it.
#define CORVANE_HANDOFF "'corvane-bridge-port'"

// invoke numbers each call and keeps its promise functions in pending; receive settles them by id
// and drops an answer whose id is unknown. The first invoke('a') posts id 1 with the text
// {"cmd":"a","args":{}}. The message with the port is caught in the capture phase and stopped
// there, which keeps the port from listeners added later. deliver walks a copy of the handlers, so
// one may unlisten while it runs, and one that throws does not stop the rest.
std::string_view page_api_script() {
    static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.corvane) return;

  const listeners = new Map();  // event name -> Map(id -> handler)
  const pending = new Map();    // call id -> {resolve, reject}
  const queued = [];            // calls made before the relay's port arrived
  let port = null;
  let nextId = 1;
  let nextCall = 1;

  // The port comes from the bridge world of this very window: a frame's
  // message has the frame as its source.
  window.addEventListener('message', (e) => {
    if (port !== null || e.source !== window || e.data !== )JS" CORVANE_HANDOFF R"JS( || e.ports.length !== 1) return;
    e.stopImmediatePropagation();
    port = e.ports[0];
    port.onmessage = (m) => receive(m.data);
    for (const message of queued.splice(0)) port.postMessage(message);
  }, true);

  function receive(data) {
    if (!data) return;
    if ('event' in data) { deliver(data.event, data.payload); return; }
    const call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    const answer = data.answer || {};
    if (answer.ok === true) call.resolve(answer.value); else call.reject(answer.error);
  }

  function invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject('the command name must be a string');
    let text;
    try {
      text = JSON.stringify({ cmd: command, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('the arguments cannot be written as JSON: ' + String(e));
    }
    const id = nextCall++;
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      const message = { id, call: text };
      if (port !== null) port.postMessage(message); else queued.push(message);
    });
  }

  function listen(event, handler) {
    if (typeof event !== 'string' || typeof handler !== 'function') {
      return Promise.reject('listen needs an event name and a function');
    }
    const id = nextId++;
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return Promise.resolve(() => {
      const forEvent = listeners.get(event);
      if (forEvent) forEvent.delete(id);
    });
  }

  function deliver(event, payload) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    for (const handler of Array.from(forEvent.values())) {
      try { handler({ event, payload }); } catch (e) { console.error(e); }
    }
  }

  Object.defineProperty(window, 'corvane', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
)JS";
    return kScript;
}

// A document whose origin is not in the list still gets a relay, but its calls are passed on with
// the url alone and its emit function does nothing. A rejected post becomes an answer with ok
// false, so the page's promise is settled in that case too.
std::string channel_script(const DocumentPolicy& documents) {
    static constexpr std::string_view kHead = R"JS((() => {
  'use strict';
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.corvane;
  if (!channel || window.__corvane_emit) return;
  const origins = )JS";
    static constexpr std::string_view kBody = R"JS(;
  // This document's origin, as the shell writes origins: a document's address
  // keeps its origin for the document's whole life.
  const own = origins.includes(location.protocol + '//' + location.host);

  const relay = new MessageChannel();
  const port = relay.port1;
  port.onmessage = (m) => {
    const data = m.data;
    if (!data || typeof data.id !== 'number' || typeof data.call !== 'string') return;
    const id = data.id;
    const message = own ? { url: location.href, call: data.call } : { url: location.href };
    channel.postMessage(message).then(
      (answer) => port.postMessage({ id, answer }),
      (e) => port.postMessage({ id, answer: { ok: false, error: String((e && e.message) || e) } }));
  };
  Object.defineProperty(window, '__corvane_emit', {
    value: own ? (event, payload) => port.postMessage({ event, payload }) : () => {},
  });
  window.postMessage()JS" CORVANE_HANDOFF R"JS(, '*', [relay.port2]);
})();
)JS";
    // The origins land between the assignment that ends kHead and the semicolon that opens kBody,
    // so origins_json has to give text that reads as an array literal.
    std::string script(kHead);
    script += origins_json(documents);
    script += kBody;
    return script;
}

#undef CORVANE_HANDOFF

}  // namespace corvane::app
