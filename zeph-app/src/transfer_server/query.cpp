/*
 * Finds a raw value in a request target and, as a separate step, decodes it. The key is compared
 * without decoding, and the value found is a view into the target, so the target must outlive it.
 */
#include "transfer_server/query.h"

#include "json/utf8.h"

namespace zeph_app::transfer_server {
namespace {

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string_view> query_value(std::string_view target, std::string_view key) {
  const auto start = target.find('?');
  if (start == std::string_view::npos) return std::nullopt;
  std::string_view query = target.substr(start + 1);
  // Without a second "?" find gives npos, and substr keeps the whole rest.
  query = query.substr(0, query.find('?'));
  while (true) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    // Splits at the first "=", so "t=a=b" has the value "a=b".
    if (const auto eq = pair.find('='); eq != std::string_view::npos && pair.substr(0, eq) == key)
      return pair.substr(eq + 1);
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

std::optional<std::string> decode_query_value(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%' && text.size() - i >= 3) {
      const int hi = hex_digit(text[i + 1]);
      const int lo = hex_digit(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // "%E7" gives 14 * 16 + 7 = 231, one byte of what may be a longer character.
      out.push_back(static_cast<char>(hi * 16 + lo));
      // Passes the two digits; the loop's own step passes the "%".
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  // Checked on the finished bytes, because one character may be spread over several escapes.
  if (!zeph_core::json::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace zeph_app::transfer_server
