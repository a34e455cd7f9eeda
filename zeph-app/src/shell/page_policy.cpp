/*
 * Decides, by prefix and exact-name tests and without any changing state, where the view may
 * navigate and which shell functions a caller may use.
 */
#include "shell/page_policy.h"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace zeph_app::shell {
namespace {

constexpr std::array<std::pair<std::string_view, Builtin>, 2> kBuiltins = {{
    {"shell:is_maximized", Builtin::IsMaximized},
    {"shell:start_dragging", Builtin::StartDragging},
}};

}  // namespace

// The origin ends in a slash, so a host that merely begins with "localhost" does not match.
bool is_own_page(std::string_view uri) noexcept {
  return uri.starts_with(kPageOrigin);
}

NavigationVerdict decide_navigation(std::string_view uri, bool user_link) noexcept {
  if (is_own_page(uri)) return NavigationVerdict::Allow;
  if (user_link && (uri.starts_with("https://") || uri.starts_with("http://"))) {
    return NavigationVerdict::OpenExternal;
  }
  return NavigationVerdict::Refuse;
}

bool is_builtin_name(std::string_view cmd) noexcept {
  return cmd.starts_with(kBuiltinPrefix);
}

// A wrong window, a foreign page and an unknown name all get the same refusal text, built from cmd
// alone.
std::expected<Builtin, std::string> admit_builtin(std::string_view cmd,
                                                  std::string_view window_label, bool own_page) {
  if (own_page && window_label == kMainWindowLabel) {
    for (const auto& [name, builtin] : kBuiltins) {
      if (name == cmd) return builtin;
    }
  }
  return std::unexpected(fmt::format("shell function {} not allowed", cmd));
}

}  // namespace zeph_app::shell
