/*
 * Hands a URI to GIO and turns a reported failure into text the caller owns.
 */
#include "platform/uri_launcher.h"

#include <gio/gio.h>

namespace zeph_app::platform {

std::expected<void, std::string> GioUriLauncher::launch(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  // Copied before g_clear_error frees the message along with the error.
  std::string text = error != nullptr && error->message != nullptr ? error->message
                                                                   : "no handler could be started";
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

}  // namespace zeph_app::platform
