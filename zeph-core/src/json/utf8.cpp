/*
 * Finds well-formed UTF-8 sequences in a byte string and builds validation, lossy repair and
 * message escaping on top. The validator and the repairer both walk the text by the length that
 * utf8_sequence_length returns and take 0 as ill-formed: the first gives up there, the second
 * writes U+FFFD and goes on. The escape helper stands apart and works on an already decoded code
 * point.
 */
#include "json/utf8.h"

#include <fmt/format.h>

namespace zeph_core::json {

// Requires i < s.size(), because the lead byte is read before any bound is checked.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  std::size_t n = s.size();
  unsigned char c = at(i);
  if (c < 0x80) return 1;
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // gives 0.
  auto cont = [&](std::size_t k) { return k < n && (at(k) & 0xC0) == 0x80; };
  // C0 and C1 are left out since they could only encode values below 0x80. Like stray continuation
  // bytes they fall through to the final 0.
  if (c >= 0xC2 && c <= 0xDF) return cont(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    if (i + 1 >= n) return 0;
    unsigned char c1 = at(i + 1);
    if (c == 0xE0 && c1 < 0xA0) return 0;  // overlong
    if (c == 0xED && c1 > 0x9F) return 0;  // surrogates
    return cont(i + 1) && cont(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    if (i + 1 >= n) return 0;
    unsigned char c1 = at(i + 1);
    if (c == 0xF0 && c1 < 0x90) return 0;  // overlong
    if (c == 0xF4 && c1 > 0x8F) return 0;  // above U+10FFFF
    return cont(i + 1) && cont(i + 2) && cont(i + 3) ? 4 : 0;
  }
  return 0;
}

bool is_valid_utf8(std::string_view s) noexcept {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      unsigned long long w = 0;
      for (int k = 0; k < 8; ++k)
        w |= static_cast<unsigned long long>(static_cast<unsigned char>(s[i + k])) << (8 * k);
      if (w & 0x8080808080808080ull) break;
      i += 8;
    }
    // The block loop may have ended exactly at n, where utf8_sequence_length must not be called.
    if (i >= n) break;
    std::size_t len = utf8_sequence_length(s, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t len = utf8_sequence_length(s, i);
    if (len > 0) {
      out.append(s.substr(i, len));
      i += len;
      continue;
    }
    // Skip the maximal prefix of a valid sequence (at least one byte), then one U+FFFD.
    unsigned char c = static_cast<unsigned char>(s[i]);
    // F5 to FF also get 4 here, but the c <= 0xF4 test below still limits them to one byte.
    std::size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
    std::size_t k = i + 1;
    if (want > 1 && c <= 0xF4) {
      auto lo = [&](std::size_t pos) -> unsigned char {
        if (pos != i + 1) return 0x80;
        if (c == 0xE0) return 0xA0;
        if (c == 0xF0) return 0x90;
        return 0x80;
      };
      auto hi = [&](std::size_t pos) -> unsigned char {
        if (pos != i + 1) return 0xBF;
        if (c == 0xED) return 0x9F;
        if (c == 0xF4) return 0x8F;
        return 0xBF;
      };
      // For ED A0 80, A0 is above the 9F limit, so k stays at i + 1 and the three bytes give three
      // replacements. For E6 9D both bytes are taken and give one.
      while (k < s.size() && k < i + want) {
        auto b = static_cast<unsigned char>(s[k]);
        if (b < lo(k) || b > hi(k)) break;
        ++k;
      }
    }
    out.append("\xEF\xBF\xBD");
    i = k;
  }
  return out;
}

bool append_quoted_escape(std::string& out, char32_t cp) {
  switch (cp) {
    case '"':
      out += "\\\"";
      return true;
    case '\\':
      out += "\\\\";
      return true;
    case '\n':
      out += "\\n";
      return true;
    case '\r':
      out += "\\r";
      return true;
    case '\t':
      out += "\\t";
      return true;
    case 0:
      out += "\\0";
      return true;
    default:
      if (cp >= 0x20 && cp != 0x7F) return false;
      out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
      return true;
  }
}

}  // namespace zeph_core::json
