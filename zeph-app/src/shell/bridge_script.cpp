#include "shell/bridge_script.h"

#include "json/writer.h"
#include "shell/bridge_js.h"

namespace zeph_app::shell {

std::string bridge_script(std::string_view version) {
  std::string quoted;
  zeph_core::json::append_quoted(quoted, version);
  std::string script(kBridgeScriptText);
  constexpr std::string_view kPlaceholder = "version: VERSION";
  const auto at = script.find(kPlaceholder);
  script.replace(at, kPlaceholder.size(), "version: " + quoted);
  return script;
}

}  // namespace zeph_app::shell
