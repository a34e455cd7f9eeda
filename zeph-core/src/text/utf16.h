// UTF-8 text to UTF-16 code units, the form some stored keys are computed from.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeph_core::text {

// Calls emit(char16_t) for each UTF-16 code unit of the UTF-8 text, decoded as below.
template <typename Emit>
void for_each_utf16_unit(std::string_view utf8, Emit&& emit);

// Decodes UTF-8; each maximal invalid subsequence becomes one U+FFFD (the same replacement
// as the common "lossy" decoders). Characters outside the BMP become surrogate pairs.
std::u16string utf8_to_utf16_lossy(std::string_view utf8);

template <typename Emit>
void for_each_utf16_unit(std::string_view utf8, Emit&& emit) {
  const auto* s = reinterpret_cast<const unsigned char*>(utf8.data());
  const std::size_t n = utf8.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char b0 = s[i];
    if (b0 < 0x80) {
      emit(static_cast<char16_t>(b0));
      ++i;
      continue;
    }
    int len = 0;
    std::uint32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      len = 2;
      cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      len = 3;
      cp = b0 & 0x0F;
      if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
      if (b0 == 0xED) hi = 0x9F;  // no surrogates
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      len = 4;
      cp = b0 & 0x07;
      if (b0 == 0xF0) lo = 0x90;
      if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
    } else {
      emit(char16_t{0xFFFD});
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 1; k < len; ++k, ++j) {
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (j >= n || s[j] < min || s[j] > max) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (s[j] & 0x3F);
    }
    i = j;
    if (!ok) {
      emit(char16_t{0xFFFD});  // the bytes consumed so far form one invalid subsequence
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      emit(static_cast<char16_t>(0xD800 + (cp >> 10)));
      emit(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      emit(static_cast<char16_t>(cp));
    }
  }
}

}  // namespace zeph_core::text
