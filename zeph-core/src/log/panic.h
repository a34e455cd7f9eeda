// Panics: an unrecoverable fault reported where it happens, then unwound as zeph::Panic to
// the nearest guard. Panic does not derive from std::exception, so ordinary catches of
// std::exception never swallow it.
//
//   zeph::panic(fmt::format("pool build failed: {}", why));  // reports, then throws
//   ZEPH_ASSERT(index < size);                            // "assertion failed: index < size"
//   auto r = zeph::catch_panic([&] { return run(); });    // boundary: expected<R, CaughtPanic>
//   std::thread t([] { zeph::run_guarded(work); });       // own thread entry / pool task
#pragma once

#include <cxxabi.h>

#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace zeph {

class Panic final {
 public:
  Panic(std::string message, std::string location)
      : message_(std::move(message)), location_(std::move(location)) {}
  const std::string& message() const noexcept { return message_; }
  // "file:line" of the panic.
  const std::string& location() const noexcept { return location_; }

 private:
  std::string message_;
  std::string location_;
};

// "file:line" of a source location.
std::string location_text(const std::source_location& where);

// Reports the panic (log line, crash capture, crash record, standard error) and throws Panic.
[[noreturn]] void panic(std::string message,
                        std::source_location where = std::source_location::current());

// What a guard caught: the panic's text, or none when what was thrown carried no text.
struct CaughtPanic {
  std::optional<std::string> text;
};

namespace detail {
[[noreturn]] void assert_failed(std::string_view expression,
                                std::source_location where = std::source_location::current());
[[noreturn]] void assert_failed(std::string_view expression, std::string message,
                                std::source_location where = std::source_location::current());
// Reports an exception that reached a guard without having been reported (text is what(),
// or null for a throw of anything else).
CaughtPanic report_escaped(const char* text, const std::source_location& where) noexcept;
void ensure_thread_signal_stack() noexcept;
}  // namespace detail

// Runs f at a panic boundary. A Panic, a std::exception or anything else thrown out of f is
// reported (a Panic already was, where it was raised) and handed back instead of a result.
template <typename F>
auto catch_panic(F&& f, std::source_location where = std::source_location::current())
    -> std::expected<std::invoke_result_t<F&>, CaughtPanic> {
  using R = std::invoke_result_t<F&>;
  try {
    if constexpr (std::is_void_v<R>) {
      std::invoke(f);
      return {};
    } else {
      return std::invoke(f);
    }
  } catch (abi::__forced_unwind&) {
    throw;  // thread cancellation must keep unwinding
  } catch (const Panic& p) {
    return std::unexpected(CaughtPanic{p.message()});
  } catch (const std::exception& e) {
    return std::unexpected(detail::report_escaped(e.what(), where));
  } catch (...) {
    return std::unexpected(detail::report_escaped(nullptr, where));
  }
}

// Entry of an own thread or a pool task: a panic ends only this piece of work.
template <typename F>
void run_guarded(F&& f, std::source_location where = std::source_location::current()) {
  detail::ensure_thread_signal_stack();
  (void)catch_panic(std::forward<F>(f), where);
}

}  // namespace zeph

// Panics with "assertion failed: <expression>", or with the formatted message when one is given.
#define ZEPH_ASSERT(cond, ...)                                                       \
  do {                                                                               \
    if (!(cond)) [[unlikely]]                                                        \
      ::zeph::detail::assert_failed(#cond __VA_OPT__(, ::fmt::format(__VA_ARGS__))); \
  } while (0)
