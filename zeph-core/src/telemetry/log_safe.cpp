#include "telemetry/log_safe.h"

#include <cstdint>

#include <fmt/format.h>

#include "json/utf8.h"

namespace zeph_core::telemetry {
namespace {

char32_t decode_utf8(std::string_view s, std::size_t i, std::size_t len) {
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  switch (len) {
    case 1:
      return b(0);
    case 2:
      return (char32_t{b(0)} & 0x1F) << 6 | (b(1) & 0x3F);
    case 3:
      return (char32_t{b(0)} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (b(2) & 0x3F);
    default:
      return (char32_t{b(0)} & 0x07) << 18 | (char32_t{b(1)} & 0x3F) << 12 |
             (char32_t{b(2)} & 0x3F) << 6 | (b(3) & 0x3F);
  }
}

bool is_control(char32_t cp) {
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

void append_safe(std::string& out, std::string_view bytes, bool quoted) {
  const std::size_t end = bytes.size() < kLogTextCap ? bytes.size() : kLogTextCap;
  std::size_t i = 0;
  while (i < end) {
    const std::size_t len = json::utf8_sequence_length(bytes, i);
    if (len == 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(bytes[i]));
      ++i;
      continue;
    }
    if (i + len > end) break;  // the cap falls inside this character
    const char32_t cp = decode_utf8(bytes, i, len);
    if (quoted || is_control(cp)) {
      if (json::append_quoted_escape(out, cp)) {
        i += len;
        continue;
      }
      if (is_control(cp)) {
        out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        i += len;
        continue;
      }
    }
    out.append(bytes, i, len);
    i += len;
  }
  if (i < bytes.size()) out += "…";
}

}  // namespace

std::string log_safe_text(std::string_view bytes) {
  std::string out;
  append_safe(out, bytes, false);
  return out;
}

std::string log_safe_quoted(std::string_view bytes) {
  std::string out = "\"";
  append_safe(out, bytes, true);
  out += '"';
  return out;
}

}  // namespace zeph_core::telemetry
