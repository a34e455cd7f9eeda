// Ending the process from the shell, and the guard every C callback body runs in.
#pragma once

#include <utility>

#include "log/panic.h"

namespace zeph_app::shell {

// Flushes the log and the standard streams, then ends the process at once with `code`: no
// static destructors run under threads that are still working.
[[noreturn]] void exit_process(int code) noexcept;

// Runs the body of a GLib/GTK/WebKit callback on the main thread. Nothing may unwind through
// C frames: whatever the body throws is reported as a panic and ends the process with 101.
template <typename F>
void guarded(F&& body) noexcept {
  if (!zeph::catch_panic(std::forward<F>(body))) exit_process(101);
}

template <typename R, typename F>
R guarded_value(F&& body) noexcept {
  auto result = zeph::catch_panic(std::forward<F>(body));
  if (!result) exit_process(101);
  return *std::move(result);
}

}  // namespace zeph_app::shell
