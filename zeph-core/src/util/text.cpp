/*
 * Validates, repairs and lower-cases UTF-8 with ICU. Validation comes first in both conversions:
 * well-formed text is copied unchanged by the lossy one, while lower-casing refuses anything else.
 * Pure ASCII is lowered by hand, and other text goes through an ICU case map.
 */
#include "util/text.h"

#include <unicode/ucasemap.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>

namespace zeph_core::util {

bool is_valid_utf8(std::string_view bytes) noexcept {
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto len = static_cast<std::int32_t>(bytes.size());
  // ICU's offsets are int32_t, so a longer text is reported as invalid before len is used.
  if (bytes.size() > INT32_MAX) return false;
  for (std::int32_t i = 0; i < len;) {
    UChar32 c;
    U8_NEXT(s, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  const auto* s = reinterpret_cast<const std::uint8_t*>(bytes.data());
  auto len = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), INT32_MAX));
  for (std::int32_t i = 0; i < len;) {
    // Remembers where the sequence began, because U8_NEXT moves i past it and valid bytes are
    // copied from the input.
    std::int32_t start = i;
    UChar32 c;
    // U8_NEXT skips exactly the maximal ill-formed subpart on an error.
    U8_NEXT(s, i, len, c);
    if (c < 0)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.data() + start, static_cast<std::size_t>(i - start));
  }
  return out;
}

std::optional<std::string> to_lower_full(std::string_view utf8) {
  if (!is_valid_utf8(utf8)) return std::nullopt;
  bool ascii = true;
  for (char ch : utf8) ascii = ascii && static_cast<unsigned char>(ch) < 0x80;
  if (ascii) {  // the common case, without ICU
    std::string out(utf8);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  UErrorCode err = U_ZERO_ERROR;
  // The root locale: no Turkish or Lithuanian special cases, whatever the process locale.
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &err),
                                                           &ucasemap_close);
  if (U_FAILURE(err)) return std::nullopt;
  // Lower-casing can lengthen text: "İ" grows from two bytes to three. The spare room makes a
  // second attempt unlikely.
  std::string out(utf8.size() * 3 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when err already holds a failure, so the overflow from the
    // first attempt must be cleared.
    err = U_ZERO_ERROR;
    std::int32_t n =
        ucasemap_utf8ToLower(map.get(), out.data(), static_cast<std::int32_t>(out.size()),
                             utf8.data(), static_cast<std::int32_t>(utf8.size()), &err);
    if (err == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow n is the full length needed, so the second attempt has enough room.
      out.resize(static_cast<std::size_t>(n));
      continue;
    }
    if (U_FAILURE(err)) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

}  // namespace zeph_core::util
