// One call of the page as the bridge's user script posts it: {id, cmd, args}.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zeph_app::shell {

struct BridgeCall {
  std::uint64_t id = 0;
  std::string cmd;
  std::string args_json = "{}";  // the argument object's text as sent; "{}" when absent
};

struct MalformedCall {
  std::optional<std::uint64_t> id;  // known when the message carried a usable id
  std::string reason;
};

// Reads the text posted by the page: a JSON object with a positive integer `id`, a string
// `cmd` and an optional object `args` (other members are ignored). The argument object is
// kept as text and not parsed here, so its reading happens where the command runs.
std::expected<BridgeCall, MalformedCall> parse_bridge_message(std::string_view text);

// "malformed bridge message: {reason}", the rejection the page receives.
std::string malformed_message_text(std::string_view reason);

}  // namespace zeph_app::shell
