// Who may talk to the native side and where the web view may go: only our own page, on
// zeph://localhost/, in the window "main".
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace zeph_app::shell {

inline constexpr std::string_view kPageOrigin = "zeph://localhost/";
// The document the window opens.
inline constexpr std::string_view kEntryUrl = "zeph://localhost/index.html";
inline constexpr std::string_view kMainWindowLabel = "main";

// The policy every response of our page carries. The built page needs module scripts, style
// sheets and fonts of its own origin, inline styles (Vue sets some, Vite injects view sheets),
// images of the image schemes and data URLs, and the feedback form service; nothing may frame
// it, and it may not frame, embed or run anything else: no inline or foreign script, no eval,
// no plugins, no workers, no form posts.
inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: zeph-thumb: zeph-full:; font-src 'self' data:; "
    "connect-src 'self' zeph-thumb: zeph-full: https://formspree.io; "
    "frame-src 'none'; child-src 'none'; worker-src 'none'; object-src 'none'; "
    "base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// True when the address is on our own page's origin.
bool is_own_page(std::string_view uri) noexcept;

enum class NavigationVerdict {
  Allow,         // our own page
  OpenExternal,  // an http(s) link the user followed: the default browser opens it instead
  Refuse,
};

// The decision on one navigation of the web view, of the main frame or of a sub-frame, or a
// request for a new window. `user_link` is true for a link the user clicked. Our page has no
// frames: the documents only a frame loads (about:srcdoc, about:blank) are refused, and the
// page's policy lets it frame nothing else.
NavigationVerdict decide_navigation(std::string_view uri, bool user_link) noexcept;

// The shell's own functions the page may call (`shell:` names of the bridge).
enum class Builtin { IsMaximized, StartDragging };

inline constexpr std::string_view kBuiltinPrefix = "shell:";

// True for a name of the `shell:` family (answered by the shell, never by the dispatcher).
bool is_builtin_name(std::string_view cmd) noexcept;

// The admitted function, or the refusal "shell function {name} not allowed": only our own page
// in the window "main" may call them, and only the functions of the table.
std::expected<Builtin, std::string> admit_builtin(std::string_view cmd,
                                                  std::string_view window_label, bool own_page);

}  // namespace zeph_app::shell
