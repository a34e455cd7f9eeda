/*
 * Turns an image address into a cached picture or a 404. The request parts are joined into one
 * address, split at the first question mark and searched for a marker; the text behind the marker
 * is decoded into a file path and looked up in the preview cache. The public entry point wraps
 * this in a catch-all, and a default-built ImageResponse serves as the refusal. No state is kept
 * here between requests.
 */
#include "thumb_protocol/handler.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "data_dir/data_dir.h"
#include "json/utf8.h"
#include "log/facade.h"
#include "preview/entry.h"

namespace zeph_app::thumb_protocol {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::thumb_protocol";
constexpr std::uint32_t kDefaultMax = 240;
constexpr std::uint32_t kMaxCap = 1024;
constexpr std::string_view kProbeName = "__probe__";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

ImageResponse found(std::string_view content_type, std::vector<std::uint8_t> body) {
  ImageResponse r;
  r.status = 200;
  r.headers = {{"content-type", std::string(content_type)}, {"cache-control", "no-cache"}};
  r.body = std::move(body);
  return r;
}

ImageResponse probe_reply() {
  return found("image/png", std::vector<std::uint8_t>(kProbePng.begin(), kProbePng.end()));
}

// The rest of `path` after the first `marker`, when something follows it.
std::optional<std::string_view> after_marker(std::string_view path, std::string_view marker) {
  const auto at = path.find(marker);
  if (at == std::string_view::npos || at + marker.size() >= path.size()) return std::nullopt;
  return path.substr(at + marker.size());
}

ImageResponse answer(const ImageRequest& request) {
  std::string address = request.scheme + "://" + request.host + request.path;
  if (!request.query.empty()) address += "?" + request.query;
  ZLOG_DEBUG("thumb raw uri: {}", address);

  // The split comes before decoding, so a %3F in a file name stays in the path, and a marker
  // inside the query is not seen.
  const auto q = address.find('?');
  const std::string_view whole(address);
  const std::string_view path_part = whole.substr(0, q);
  const std::string_view query = q == std::string::npos ? std::string_view() : whole.substr(q + 1);

  if (auto rest = after_marker(path_part, "/full/")) {
    const std::string path = percent_decode_path(*rest);
    if (path == kProbeName) return probe_reply();
    ZLOG_DEBUG("full request: {}", path);
    if (auto bytes =
            zeph_core::preview::cached_full_image_bytes(path, zeph_core::data_dir::thumbs_dir()))
      return found("image/jpeg", std::move(*bytes));
    ZLOG_DEBUG("full cache MISS: {}", path);
    return {};
  }
  if (auto rest = after_marker(path_part, "/thumb/")) {
    const std::string path = percent_decode_path(*rest);
    if (path == kProbeName) return probe_reply();
    const std::uint32_t max = parse_max_param(query);
    ZLOG_DEBUG("thumb request: {} max={}", path, max);
    if (auto bytes = zeph_core::preview::cached_thumbnail_bytes(path, max,
                                                                zeph_core::data_dir::thumbs_dir()))
      return found("image/webp", std::move(*bytes));
    ZLOG_DEBUG("thumb cache MISS: {} max={}", path, max);
    return {};
  }
  return {};
}

}  // namespace

ImageResponse handle_image_request(const ImageRequest& request) {
  try {
    return answer(request);
  } catch (...) {
    return {};  // a reply that cannot be assembled is an empty 404
  }
}

std::string percent_decode_path(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A triple needs two more characters: in "a%4" the sign is at 1, and 1 + 2 is not below 3, so
    // it stays as text.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        // The loop adds the third step. Decoded bytes are not read again, so "%2541" becomes
        // "%41".
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Validity is checked once at the end because a character can span triples: %e4%b8%ad is three
  // bytes but one character.
  return zeph_core::json::to_valid_utf8(bytes);
}

std::uint32_t parse_max_param(std::string_view query) {
  std::size_t start = 0;
  // Equality is allowed: after a trailing "&" start equals the size, where substr still gives an
  // empty piece.
  while (start <= query.size()) {
    const auto amp = query.find('&', start);
    const std::string_view piece =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (piece.starts_with("max=")) {
      std::string_view value = piece.substr(4);
      // from_chars accepts no plus sign, so one is dropped here; a second one fails the digit test
      // below.
      if (value.starts_with('+')) value.remove_prefix(1);
      if (value.empty() || value.find_first_not_of("0123456789") != std::string_view::npos)
        return kDefaultMax;
      std::uint32_t n = 0;
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
      // 4294967296 does not fit 32 bits and gives the default, while 4294967295 fits and is cut to
      // 1024.
      if (ec != std::errc() || end != value.data() + value.size()) return kDefaultMax;
      return std::min(n, kMaxCap);
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  return kDefaultMax;
}

}  // namespace zeph_app::thumb_protocol
