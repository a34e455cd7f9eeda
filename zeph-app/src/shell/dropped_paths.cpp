/*
 * Turns the text a file drag carries into local paths, and those paths into JSON for the page. The
 * list is cut line by line; what survives trimming, URI decoding and the UTF-8 check is kept in
 * order. A bad entry costs only itself, never the rest of the list.
 */
#include "shell/dropped_paths.h"

#include <glib.h>

#include "json/utf8.h"
#include "json/writer.h"
#include "log/facade.h"

namespace zeph_app::shell {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::shell";

// Lines are split at '\n' alone, so the '\r' of a CRLF ending is still here and would otherwise
// end up in the URI.
std::string_view trim_line(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
    line.remove_suffix(1);
  while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
  return line;
}

}  // namespace

std::vector<std::string> paths_from_uri_list(std::string_view uri_list) {
  std::vector<std::string> paths;
  while (!uri_list.empty()) {
    const auto nl = uri_list.find('\n');
    const std::string_view line = trim_line(uri_list.substr(0, nl));
    // A last line without '\n' empties the view, which ends the loop after that line is handled.
    uri_list = nl == std::string_view::npos ? std::string_view() : uri_list.substr(nl + 1);
    if (line.empty() || line.front() == '#') continue;

    const std::string uri(line);
    GError* error = nullptr;
    gchar* path = g_filename_from_uri(uri.c_str(), nullptr, &error);
    if (path == nullptr) {
      ZLOG_WARN("dropped item skipped, not a local file: {}", zeph_core::json::to_valid_utf8(uri));
      g_clear_error(&error);
      continue;
    }
    std::string text(path);
    g_free(path);
    // Percent-decoding can yield arbitrary bytes: "%FF" becomes the lone byte 0xFF, which JSON
    // text cannot carry.
    if (!zeph_core::json::is_valid_utf8(text)) {
      ZLOG_WARN("dropped item skipped, its path is not UTF-8: {}",
                zeph_core::json::to_valid_utf8(text));
      continue;
    }
    paths.push_back(std::move(text));
  }
  return paths;
}

std::string drop_event_payload(const std::vector<std::string>& paths) {
  std::string out;
  zeph_core::json::Writer w(out);
  w.begin_object();
  w.key("paths");
  w.begin_array();
  for (const auto& p : paths) w.string(p);
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace zeph_app::shell
