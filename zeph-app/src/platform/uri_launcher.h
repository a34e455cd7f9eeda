// Handing a URI to the desktop: a web address to the default browser, a mailto: link to the
// mail program. Never through a shell, so no character of the URI is ever interpreted.
#pragma once

#include <expected>
#include <string>

namespace zeph_app::platform {

class UriLauncher {
 public:
  virtual ~UriLauncher() = default;
  // Opens the URI with the user's default handler of its scheme; the failure's text when
  // none could be started.
  virtual std::expected<void, std::string> launch(const std::string& uri) = 0;
};

// GIO's default handler (g_app_info_launch_default_for_uri).
class GioUriLauncher final : public UriLauncher {
 public:
  std::expected<void, std::string> launch(const std::string& uri) override;
};

}  // namespace zeph_app::platform
