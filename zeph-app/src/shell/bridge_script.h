// The user script injected at document start into our own page: window.__zeph (version,
// invoke, listen) and window.__zeph_deliver, which the native side calls with each frame of
// replies and events.
#pragma once

#include <string>
#include <string_view>

namespace zeph_app::shell {

// The name of the script message handler the page posts its calls to.
inline constexpr std::string_view kMessageHandlerName = "zeph";

// The script's text, with the application version as window.__zeph.version.
std::string bridge_script(std::string_view version);

// The function body the native side runs for each frame, with the arguments `batch` (a text)
// and `more` (whether the batch continues in the next frame).
inline constexpr std::string_view kDeliverCall = "window.__zeph_deliver(batch, more);";

}  // namespace zeph_app::shell
