// Answers the page's image addresses (schemes zeph-thumb and zeph-full) from the preview
// cache only; a picture that is not cached yet gets 404 and the page asks the commands.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph_app::thumb_protocol {

struct ImageRequest {
  std::string scheme;  // not examined
  std::string host;    // not examined
  std::string path;    // still percent-encoded
  std::string query;   // without "?"; empty when none
};

struct ImageResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
};

// 1 x 1 fully transparent RGBA PNG: the probe reply and the start-up self-check's file.
inline constexpr std::array<std::uint8_t, 67> kProbePng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48,
    0x44, 0x52, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00,
    0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00, 0x0a, 0x49, 0x44, 0x41, 0x54, 0x78,
    0x9c, 0x63, 0x00, 0x01, 0x00, 0x00, 0x05, 0x00, 0x01, 0x0d, 0x0a, 0x2d, 0xb4, 0x00,
    0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

// The reply to one request, served from the cache folder `thumbs_dir`. Never fails: anything
// not served is 404 with an empty body.
ImageResponse handle_image_request(const ImageRequest& request);

// %XX triples (either case) become bytes; everything else, "+" included, stays. Invalid UTF-8
// in the result becomes U+FFFD.
std::string percent_decode_path(std::string_view text);

// The `max` of a query: the first "max=" piece decides; an optional "+" and decimal digits
// fitting 32 bits, cut to 1024; anything else gives 240.
std::uint32_t parse_max_param(std::string_view query);

}  // namespace zeph_app::thumb_protocol
