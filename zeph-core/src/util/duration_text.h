// A duration in its short technical form: the largest unit whose whole part is not zero
// ("s", "ms", "µs", "ns"), to the nanosecond, trailing zeros dropped: "1.5s", "12.3ms", "0ns".
#pragma once

#include <chrono>
#include <string>

namespace zeph_core::util {

std::string short_duration_text(std::chrono::nanoseconds d);

}  // namespace zeph_core::util
