// The user scripts injected at document start into the top frame of our own page: the page's
// bridge, window.__zeph (version, invoke, listen) and window.__zeph_deliver, which the native
// side calls with each frame of replies and events; and, in a script world of its own, the
// relay that alone can reach the message handler.
#pragma once

#include <string>
#include <string_view>

namespace zeph_app::shell {

// The name of the script message handler the page's calls reach the native side through.
inline constexpr std::string_view kMessageHandlerName = "zeph";
// The event the page's bridge posts each call's text with, on its document.
inline constexpr std::string_view kPostEvent = "zeph:post";

// The script world that holds the message handler and the relay.
inline constexpr std::string_view kBridgeWorld = "zeph-bridge";

// The bridge's text, with the application version as window.__zeph.version.
std::string bridge_script(std::string_view version);

// The relay's text.
std::string relay_script();

// The function body the native side runs for each frame, with the arguments `batch` (a text)
// and `more` (whether the batch continues in the next frame).
inline constexpr std::string_view kDeliverCall = "return window.__zeph_deliver(batch, more);";

}  // namespace zeph_app::shell
