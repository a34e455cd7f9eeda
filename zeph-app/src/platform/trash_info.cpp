#include "platform/trash_info.h"

#include <glib.h>

namespace zeph_app::platform {

namespace {

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == ' ' || s.back() == '\t'))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::optional<std::string> unescaped(std::string_view escaped) {
  const std::string in(escaped);
  gchar* out = g_uri_unescape_string(in.c_str(), nullptr);
  if (out == nullptr) return std::nullopt;
  std::string value(out);
  g_free(out);
  return value;
}

}  // namespace

std::optional<TrashInfo> parse_trash_info(std::string_view text) {
  bool in_group = false;
  bool seen_group = false;
  std::optional<std::string> path;
  std::string date;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = trimmed(text.substr(0, nl));
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      in_group = line == "[Trash Info]";
      seen_group = seen_group || in_group;
      continue;
    }
    if (!in_group) continue;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string_view value = trimmed(line.substr(eq + 1));
    if (key == "Path" && !path) {
      path = unescaped(value);
      if (!path) return std::nullopt;
    } else if (key == "DeletionDate" && date.empty()) {
      date = std::string(value);
    }
  }
  if (!seen_group || !path || path->empty()) return std::nullopt;
  return TrashInfo{std::move(*path), std::move(date)};
}

}  // namespace zeph_app::platform
