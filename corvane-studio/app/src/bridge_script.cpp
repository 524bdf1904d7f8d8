#include "bridge_script.hpp"

namespace corvane::app {

std::string_view bridge_script() {
    static constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.corvane) return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.corvane;
  if (!channel) return;

  const listeners = new Map();  // event name -> Map(id -> handler)
  const pending = new Map();    // call id -> {resolve, reject}
  let nextId = 1;
  let nextCall = 1;

  function invoke(command, args) {
    if (typeof command !== 'string') return Promise.reject('the command name must be a string');
    const id = nextCall++;
    let message;
    try {
      message = JSON.stringify({ id, cmd: command, args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject('the arguments cannot be written as JSON: ' + String(e));
    }
    return new Promise((resolve, reject) => {
      pending.set(id, { resolve, reject });
      channel.postMessage(message);
    });
  }

  function answer(id, ok, value) {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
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

  Object.defineProperty(window, '__corvane_emit', { value: deliver });
  Object.defineProperty(window, '__corvane_answer', { value: answer });
  Object.defineProperty(window, 'corvane', { value: Object.freeze({ invoke, listen }), enumerable: true });
})();
)JS";
    return kScript;
}

}  // namespace corvane::app
