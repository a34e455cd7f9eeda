// The process's panic reporting: the hook, the terminate handler and fatal signals.
#pragma once

#include <filesystem>
#include <string_view>

namespace zeph_core::log {

// Location used when none is known (std::terminate, fatal signals).
inline constexpr std::string_view kUnknownLocation = "<unknown>:0";

// Arms handle_panic for every later panic and installs the fatal-signal handlers
// (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT), which write a minimal crash record and
// re-raise. Until armed, panics get the plain default report on standard error.
void install_panic_hook() noexcept;
bool panic_hook_installed() noexcept;

// std::terminate reports what is not yet reported and ends the process with exit code 101.
void install_terminate_handler() noexcept;

// The hook when armed, else the default report.
void report_panic(std::string_view message, std::string_view location) noexcept;

// Where the fatal-signal handlers write, prepared ahead since they may not allocate.
void set_signal_crash_dir(const std::filesystem::path& dir) noexcept;
void set_signal_crash_version(std::string_view version) noexcept;

// Gives the calling thread its own alternate signal stack (once), so a stack overflow
// still reaches the fatal-signal handler.
void ensure_thread_signal_stack() noexcept;

}  // namespace zeph_core::log
