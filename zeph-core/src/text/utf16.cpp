#include "text/utf16.h"

namespace zeph_core::text {

std::u16string utf8_to_utf16_lossy(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());  // each byte yields at most one code unit
  for_each_utf16_unit(utf8, [&](char16_t u) { out.push_back(u); });
  return out;
}

}  // namespace zeph_core::text
