/*
 * Turns a request path into a ready reply. Up to four table keys are tried in order, and the first
 * that get_asset can decompress wins. The content type comes from the key that answered, not from
 * the request, so "/settings" answered by the entry page goes out as text/html.
 */
#include "page_assets/resolve.h"

#include <array>

#include "thumb_protocol/handler.h"

namespace zeph_app::page_assets {
namespace {

constexpr std::string_view kEntryPage = "/index.html";

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

}  // namespace

std::string_view content_type_for(std::string_view path) noexcept {
  if (ends_with(path, ".html")) return "text/html";
  if (ends_with(path, ".js")) return "text/javascript";
  if (ends_with(path, ".css")) return "text/css";
  if (ends_with(path, ".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

std::optional<PageResponse> resolve_page_request(const AssetTable& table,
                                                 std::string_view request_path) {
  // Done before decoding, so only a literal slash counts here, not an escaped one.
  if (ends_with(request_path, "/")) request_path.remove_suffix(1);
  std::string path = thumb_protocol::percent_decode_path(request_path);
  if (path.starts_with('/')) path.erase(0, 1);

  std::array<std::string, 4> candidates;
  if (!path.empty()) {
    candidates = {"/" + path, "/" + path + ".html", "/" + path + "/index.html",
                  std::string(kEntryPage)};
  } else {
    candidates[0] = kEntryPage;
  }
  for (const auto& key : candidates) {
    // An empty path fills only the first slot; the other three are skipped here.
    if (key.empty()) continue;
    if (auto body = get_asset(table, key)) {
      return PageResponse{key, content_type_for(key), std::move(*body)};
    }
  }
  return std::nullopt;
}

}  // namespace zeph_app::page_assets
