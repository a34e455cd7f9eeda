// A duration in its short technical form: the largest unit whose whole part is not zero
// ("s", "ms", "µs", "ns"), to the nanosecond, trailing zeros dropped: "1.5s", "12.3ms", "0ns".
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zeph_core::util {

std::string short_duration_text(std::chrono::nanoseconds d);

// Whole milliseconds of a non-negative duration (whole seconds x 1000 plus nanoseconds / 10^6).
inline std::uint64_t whole_millis(std::chrono::nanoseconds d) noexcept {
  const auto ns = d.count();
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns) / 1'000'000;
}

}  // namespace zeph_core::util
