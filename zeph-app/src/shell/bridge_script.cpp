#include "shell/bridge_script.h"

#include "json/writer.h"

namespace zeph_app::shell {
namespace {

// Kept in one piece so it reads as the script it is. VERSION is replaced by a JSON text.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__zeph) return;
  const channel = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.zeph;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let parts = [];

  const errorText = (e) => (e && typeof e.message === 'string') ? e.message : String(e);

  function invoke(cmd, args) {
    return new Promise((resolve, reject) => {
      const id = nextId++;
      let text;
      try {
        text = JSON.stringify({ id, cmd, args });
      } catch (e) {
        reject(errorText(e));
        return;
      }
      if (!channel) {
        reject('the native bridge is not available');
        return;
      }
      pending.set(id, { resolve, reject });
      try {
        channel.postMessage(text);
      } catch (e) {
        pending.delete(id);
        reject(errorText(e));
      }
    });
  }

  function listen(name, handler) {
    const key = String(name);
    let subscribed = listeners.get(key);
    if (!subscribed) {
      subscribed = new Set();
      listeners.set(key, subscribed);
    }
    const entry = { handler };  // one entry per subscription, even of the same function
    subscribed.add(entry);
    return () => { subscribed.delete(entry); };
  }

  function settle(item) {
    if (typeof item.event === 'string') {
      const subscribed = listeners.get(item.event);
      if (!subscribed) return;
      for (const entry of Array.from(subscribed)) {
        try {
          entry.handler(item.payload);
        } catch (e) {
          console.error('[bridge] a listener of "' + item.event + '" failed:', e);
        }
      }
      return;
    }
    const call = pending.get(item.id);
    if (!call) return;
    pending.delete(item.id);
    if (item.ok) call.resolve(item.value); else call.reject(String(item.error));
  }

  function deliver(batch, more) {
    parts.push(batch);
    if (more) return;
    const text = parts.length === 1 ? parts[0] : parts.join('');
    parts = [];
    let items;
    try {
      items = JSON.parse(text);
    } catch (e) {
      console.error('[bridge] an unreadable batch was dropped:', e);
      return;
    }
    for (const item of items) settle(item);
  }

  const api = Object.freeze({ version: VERSION, invoke, listen });
  Object.defineProperty(window, '__zeph', { value: api, enumerable: false });
  Object.defineProperty(window, '__zeph_deliver', { value: deliver, enumerable: false });
})();
)js";

}  // namespace

std::string bridge_script(std::string_view version) {
  std::string quoted;
  zeph_core::json::append_quoted(quoted, version);
  std::string script(kScript);
  const auto at = script.find("VERSION");
  script.replace(at, 7, quoted);
  return script;
}

}  // namespace zeph_app::shell
