// Runs one piece of start-up work on a thread of its own with a chosen stack size, and waits.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zeph_app::shell {

inline constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct OwnStackOutcome {
  enum class Kind { Done, ThreadFailed, Panicked } kind = Kind::Done;
  std::optional<std::string> panic_text;  // what the work threw, when it carried a text
};

// Starts a thread with `stack_bytes` of stack that runs `work`, and joins it. Whatever `work`
// throws is caught on that thread (and reported as a panic) and answered as Panicked.
OwnStackOutcome run_on_own_stack(std::size_t stack_bytes, const std::function<void()>& work);

}  // namespace zeph_app::shell
