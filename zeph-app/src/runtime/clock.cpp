/*
 * Reads the system clock as an unsigned count of milliseconds.
 */
#include "runtime/clock.h"

#include <chrono>

namespace zeph_app::runtime {

std::uint64_t unix_millis_now() noexcept {
  using namespace std::chrono;
  const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  // Without the check, -1 would wrap to a huge value.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

}  // namespace zeph_app::runtime
