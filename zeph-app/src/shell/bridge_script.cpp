/*
 * Builds the two scripts that carry calls from the page to the native side and answers back. In
 * the page, invoke stores a promise's functions under a new id and dispatches the call's JSON as a
 * cancelable event; the relay posts that text to the message handler and cancels the event.
 * Dispatch is synchronous, so the cancelled event tells post at once that the call was taken, and
 * the relay must be listening before the first invoke. Answers enter through deliver, which joins
 * parts until `more` is false, then settle finishes the promise by id or runs the event's
 * listeners.
 */
#include "shell/bridge_script.h"

#include "json/writer.h"

namespace zeph_app::shell {
namespace {

// Kept in one piece so it reads as the script it is. VERSION and POST_EVENT are replaced by
// JSON texts.
constexpr std::string_view kScript = R"js((() => {
  'use strict';
  if (window.__zeph) return;
  // The message handler lives in the relay's script world, not in this one: the call goes to
  // the relay as an event on this document, which no other frame's script can reach.
  const CustomEventOf = window.CustomEvent;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const post = (text) =>
      !dispatch.call(document, new CustomEventOf(POST_EVENT, { detail: text, cancelable: true }));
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
      pending.set(id, { resolve, reject });
      let taken = false;
      try {
        taken = post(text);
      } catch (e) {
        pending.delete(id);
        reject(errorText(e));
        return;
      }
      if (!taken) {  // the relay takes each call it hands on
        pending.delete(id);
        reject('the native bridge is not available');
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

// Runs in the bridge's own script world, in the top frame of our page only: the one script
// that can reach the message handler. It hands on the texts the page's bridge posts.
constexpr std::string_view kRelay = R"js((() => {
  'use strict';
  const handler = window.webkit && window.webkit.messageHandlers &&
      window.webkit.messageHandlers.zeph;
  if (!handler) return;
  document.addEventListener(POST_EVENT, (event) => {
    if (typeof event.detail !== 'string') return;
    event.preventDefault();  // tells the bridge the call is on its way
    handler.postMessage(event.detail);
  });
})();
)js";

// Replaces the first occurrence of name with value as a quoted JSON string, which is also a valid
// JavaScript literal: with version 1.2.0, `version: VERSION` becomes `version: "1.2.0"`. The name
// must occur in the script, since otherwise find gives npos and replace throws std::out_of_range.
// Later occurrences stay as they are, so a placeholder may stand only once, and its word must not
// appear earlier in the script, even in a comment.
std::string with_value(std::string script, std::string_view name, std::string_view value) {
  std::string quoted;
  zeph_core::json::append_quoted(quoted, value);
  const auto at = script.find(name);
  script.replace(at, name.size(), quoted);
  return script;
}

}  // namespace

// Each of the two placeholders stands once in kScript, so one replacement apiece fills it.
std::string bridge_script(std::string_view version) {
  return with_value(with_value(std::string(kScript), "VERSION", version), "POST_EVENT", kPostEvent);
}

// Uses the same kPostEvent as bridge_script; if the two names differed, no listener would cancel
// the event and invoke would reject its calls as having no native bridge.
std::string relay_script() {
  return with_value(std::string(kRelay), "POST_EVENT", kPostEvent);
}

}  // namespace zeph_app::shell
