#include "shell/bridge_script.h"

#include "json/writer.h"
#include "shell/bridge_js.h"

namespace zeph_app::shell {
namespace {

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

// The script with its placeholder `name` (the first place it stands) replaced by `value` as a
// JSON text.
std::string with_value(std::string script, std::string_view name, std::string_view value) {
  std::string quoted;
  zeph_core::json::append_quoted(quoted, value);
  const auto at = script.find(name);
  script.replace(at, name.size(), quoted);
  return script;
}

}  // namespace

std::string bridge_script(std::string_view version) {
  return with_value(with_value(std::string(kBridgeScriptText), "VERSION", version), "POST_EVENT",
                    kPostEvent);
}

std::string relay_script() {
  return with_value(std::string(kRelay), "POST_EVENT", kPostEvent);
}

}  // namespace zeph_app::shell
