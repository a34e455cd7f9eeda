/*
 * Picks the unit by size, splits the count into whole part and remainder, and joins them as
 * decimal text using integers only, so no digit is rounded.
 */
#include "util/duration_text.h"

#include <fmt/format.h>

#include <cstdint>

namespace zeph_core::util {
namespace {

std::string decimal(std::uint64_t whole, std::uint64_t frac, int frac_digits,
                    std::string_view unit) {
  std::string out = fmt::format("{}", whole);
  if (frac != 0) {
    // Zero padding keeps the place value: 1,050,000 ns leaves 50000, padded to "050000" and
    // trimmed to "05", giving "1.05ms".
    std::string digits = fmt::format("{:0{}}", frac, frac_digits);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    out += '.';
    out += digits;
  }
  out += unit;
  return out;
}

}  // namespace

std::string short_duration_text(std::chrono::nanoseconds d) {
  // Negative durations count as zero and print "0ns".
  const std::uint64_t ns = d.count() > 0 ? static_cast<std::uint64_t>(d.count()) : 0;
  if (ns >= 1'000'000'000) return decimal(ns / 1'000'000'000, ns % 1'000'000'000, 9, "s");
  if (ns >= 1'000'000) return decimal(ns / 1'000'000, ns % 1'000'000, 6, "ms");
  if (ns >= 1'000) return decimal(ns / 1'000, ns % 1'000, 3, "\u00B5s");
  return decimal(ns, 0, 0, "ns");
}

}  // namespace zeph_core::util
