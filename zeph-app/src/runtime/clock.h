// The wall clock in Unix milliseconds, as operations and events carry it.
#pragma once

#include <cstdint>
#include <functional>

namespace zeph_app::runtime {

// Milliseconds since the Unix epoch (seconds times 1000 plus the whole milliseconds of the
// fraction); 0 when the clock reads earlier than the epoch.
std::uint64_t unix_millis_now() noexcept;

// A wall clock in Unix milliseconds; tests hand in a fixed one. Empty reads unix_millis_now.
using MillisClock = std::function<std::uint64_t()>;

inline std::uint64_t read_clock(const MillisClock& clock) {
  return clock ? clock() : unix_millis_now();
}

}  // namespace zeph_app::runtime
