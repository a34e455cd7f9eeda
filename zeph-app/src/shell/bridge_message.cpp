#include "shell/bridge_message.h"

#include <algorithm>
#include <utility>
#include <vector>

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

// Fails at a key an object already had: the page's JSON.stringify never writes one, and
// which of two values a reader takes differs from reader to reader.
bool check_new_key(TextReader& r, std::vector<std::string>& keys, std::string_view key) {
  if (std::ranges::find(keys, key) != keys.end()) {
    std::string message = fmt::format("duplicate field `{}`", key);
    r.peek();  // the position just past the key, as the record readers give it
    return r.fail(std::move(message));
  }
  keys.emplace_back(key);
  return true;
}

// Skips one value, checking its syntax and that no object in it repeats a key.
bool skip_checked(TextReader& r) {
  const int c = r.peek();
  if (c == '{') {
    if (!r.enter()) return false;
    r.advance();
    std::vector<std::string> keys;
    bool first = true;
    for (;;) {
      bool has = false;
      std::string_view key;
      if (!r.next_key(first, key, has)) return false;
      if (!has) break;
      if (!check_new_key(r, keys, key) || !r.expect_colon() || !skip_checked(r)) return false;
    }
    r.close();
    return true;
  }
  if (c == '[') {
    if (!r.enter()) return false;
    r.advance();
    bool first = true;
    for (;;) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      if (!skip_checked(r)) return false;
    }
    r.close();
    return true;
  }
  return r.skip_value();
}

// Reads the members the bridge knows; other members and their syntax are checked by skipping.
bool read_members(TextReader& r, Seen& seen) {
  if (r.peek() != '{') return r.fail_at_peek("not a JSON object");
  if (!r.enter()) return false;
  r.advance();
  bool first = true;
  std::string_view key_view;
  bool has = false;
  std::vector<std::string> keys;
  while (true) {
    if (!r.next_key(first, key_view, has)) return false;
    if (!has) break;
    const std::string key(key_view);
    if (!check_new_key(r, keys, key) || !r.expect_colon()) return false;
    if (key == "id") {
      const int c = r.peek();
      Number n;
      if ((c == '-' || (c >= '0' && c <= '9'))) {
        if (!r.read_number(n)) return false;
        seen.id_bad = !(n.kind == Number::Kind::U64 && n.u > 0);
        if (!seen.id_bad) seen.id = n.u;
      } else {
        if (!skip_checked(r)) return false;
        seen.id_bad = true;
      }
    } else if (key == "cmd") {
      if (r.peek() == '"') {
        std::string cmd;
        if (!r.read_string(cmd)) return false;
        seen.cmd = std::move(cmd);
      } else {
        if (!skip_checked(r)) return false;
        seen.cmd_bad = true;
      }
    } else if (key == "args") {
      const int c = r.peek();
      const std::size_t start = r.position();
      if (!skip_checked(r)) return false;
      if (c == '{') {
        seen.args.emplace(start, r.position());
      } else if (c != 'n') {
        seen.args_bad = true;
      }
      // null means no arguments, as an absent member does
    } else {
      if (!skip_checked(r)) return false;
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
