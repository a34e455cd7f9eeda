/*
 * Turns a failure into a report followed by a throw. Both assert_failed overloads end in panic,
 * while report_escaped serves catch_panic for exceptions that did not come from panic, so it
 * reports and returns the text instead of throwing.
 */
#include "log/panic.h"

#include "log/hook.h"

namespace zeph {

std::string location_text(const std::source_location& where) {
  return fmt::format("{}:{}", where.file_name(), where.line());
}

void panic(std::string message, std::source_location where) {
  std::string location = location_text(where);
  // Report first: the next line moves both strings into the exception.
  zeph_core::log::report_panic(message, location);
  throw Panic(std::move(message), std::move(location));
}

namespace detail {

void assert_failed(std::string_view expression, std::source_location where) {
  panic(fmt::format("assertion failed: {}", expression), where);
}

void assert_failed(std::string_view, std::string message, std::source_location where) {
  panic(std::move(message), where);
}

CaughtPanic report_escaped(const char* text, const std::source_location& where) noexcept {
  try {
    zeph_core::log::report_panic(text != nullptr ? text : "unknown error", location_text(where));
    return CaughtPanic{text != nullptr ? std::optional<std::string>(text) : std::nullopt};
  } catch (...) {
    // Building the strings may throw; an empty result avoids std::terminate in this noexcept
    // function.
    return CaughtPanic{};
  }
}

void ensure_thread_signal_stack() noexcept {
  zeph_core::log::ensure_thread_signal_stack();
}

}  // namespace detail
}  // namespace zeph
