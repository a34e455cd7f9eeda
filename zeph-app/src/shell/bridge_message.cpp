#include "shell/bridge_message.h"

#include <utility>

#include <fmt/format.h>

#include "json/text_reader.h"

namespace zeph_app::shell {
namespace {

using zeph_core::json::Number;
using zeph_core::json::TextReader;

struct Seen {
  std::optional<std::uint64_t> id;
  bool id_bad = false;
  std::optional<std::string> cmd;
  bool cmd_bad = false;
  std::optional<std::pair<std::size_t, std::size_t>> args;  // byte range of the object
  bool args_bad = false;
};

// Reads the members the bridge knows; other members and their syntax are checked by skipping.
bool read_members(TextReader& r, Seen& seen) {
  if (r.peek() != '{') return r.fail_at_peek("not a JSON object");
  if (!r.enter()) return false;
  r.advance();
  bool first = true;
  std::string_view key_view;
  bool has = false;
  while (true) {
    if (!r.next_key(first, key_view, has)) return false;
    if (!has) break;
    const std::string key(key_view);
    if (!r.expect_colon()) return false;
    if (key == "id") {
      const int c = r.peek();
      Number n;
      if ((c == '-' || (c >= '0' && c <= '9'))) {
        if (!r.read_number(n)) return false;
        seen.id_bad = !(n.kind == Number::Kind::U64 && n.u > 0);
        if (!seen.id_bad) seen.id = n.u;
      } else {
        if (!r.skip_value()) return false;
        seen.id_bad = true;
      }
    } else if (key == "cmd") {
      if (r.peek() == '"') {
        std::string cmd;
        if (!r.read_string(cmd)) return false;
        seen.cmd = std::move(cmd);
      } else {
        if (!r.skip_value()) return false;
        seen.cmd_bad = true;
      }
    } else if (key == "args") {
      const int c = r.peek();
      const std::size_t start = r.position();
      if (!r.skip_value()) return false;
      if (c == '{') {
        seen.args.emplace(start, r.position());
      } else if (c != 'n') {
        seen.args_bad = true;
      }
      // null means no arguments, as an absent member does
    } else {
      if (!r.skip_value()) return false;
    }
  }
  r.close();
  return r.finish();
}

}  // namespace

std::string malformed_message_text(std::string_view reason) {
  return fmt::format("malformed bridge message: {}", reason);
}

std::expected<BridgeCall, MalformedCall> parse_bridge_message(std::string_view text) {
  TextReader r(text);
  Seen seen;
  if (!read_members(r, seen)) {
    return std::unexpected(MalformedCall{seen.id, r.error()});
  }
  if (!seen.id) {
    return std::unexpected(MalformedCall{
        std::nullopt, seen.id_bad ? "`id` is not a positive integer" : "missing `id`"});
  }
  if (!seen.cmd) {
    return std::unexpected(
        MalformedCall{seen.id, seen.cmd_bad ? "`cmd` is not a string" : "missing `cmd`"});
  }
  if (seen.args_bad) return std::unexpected(MalformedCall{seen.id, "`args` is not an object"});
  BridgeCall call;
  call.id = *seen.id;
  call.cmd = std::move(*seen.cmd);
  if (seen.args) {
    const auto [start, end] = *seen.args;
    call.args_json.assign(text.substr(start, end - start));
  }
  return call;
}

}  // namespace zeph_app::shell
