// The logging facade: one logger per process, an atomic maximum level, and macros
// that skip formatting when a level is off.
//
// Each source file names its own target once, at namespace scope:
//   namespace { constexpr std::string_view kLogTarget = "zeph_core::decode"; }
// and then logs with ZLOG_INFO("decoded {} in {}ms", path, ms).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include <fmt/format.h>

namespace zeph_core::log {

// Most to least severe. The numeric order is the facade's filter order.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// "ERROR", "WARN", "INFO", "DEBUG", "TRACE".
std::string_view level_name(Level level) noexcept;

struct Record {
  Level level;
  std::string_view target;  // module path, e.g. "zeph_core::compare::stream"; empty when none
  std::string_view message;
};

class Logger {
 public:
  virtual ~Logger() = default;
  virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
  virtual void write(const Record& record) noexcept = 0;
  virtual void flush() noexcept = 0;
};

// Installs the process's logger. Only the first call succeeds; later calls return false
// and drop their argument. The installed logger lives until the process ends.
bool set_logger(std::unique_ptr<Logger> logger) noexcept;
// The installed logger, or nullptr before one is installed (records are then dropped).
Logger* logger() noexcept;

void set_max_level(Level level) noexcept;
// Records more verbose than this are skipped before formatting. Off (0) until set.
std::uint8_t max_level_value() noexcept;

inline bool level_on(Level level) noexcept {
  return static_cast<std::uint8_t>(level) <= max_level_value();
}

// Hands one formatted record to the logger. Never throws.
void dispatch(Level level, std::string_view target, std::string_view message) noexcept;

// Test seam: every dispatched record is also handed to the tap (independent of the
// logger and of the maximum level, which it forces to Trace while installed).
class Tap {
 public:
  virtual ~Tap() = default;
  virtual void record(Level level, std::string_view target, std::string_view message) noexcept = 0;
};
void set_tap(Tap* tap) noexcept;

// A text value of a log record (a file name, a text from the page): written with its control
// characters escaped and bytes that are not UTF-8 as \xNN (log/text.h), so no value can forge
// a line or make the file binary. Ordinary text and the templates themselves stay as they are.
struct SafeText {
  std::string_view text;
};

// The text itself when nothing in it needs escaping, else its escaped form in `scratch`.
std::string_view safe_text(std::string_view text, std::string& scratch);

template <typename T>
decltype(auto) log_arg(const T& value) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return SafeText{std::string_view(value)};
  } else {
    return value;
  }
}

template <typename... Args>
void log_fmt(Level level, std::string_view target, fmt::format_string<Args...> format,
             Args&&... args) noexcept {
  try {
    // The template is checked against the values as given; every text goes through SafeText.
    dispatch(level, target,
             fmt::vformat(fmt::string_view(format), fmt::make_format_args(log_arg(args)...)));
  } catch (...) {
    // Logging never stops the program.
  }
}

}  // namespace zeph_core::log

template <>
struct fmt::formatter<zeph_core::log::SafeText> : fmt::formatter<std::string_view> {
  template <typename Context>
  auto format(const zeph_core::log::SafeText& value, Context& ctx) const -> decltype(ctx.out()) {
    std::string scratch;
    return fmt::formatter<std::string_view>::format(zeph_core::log::safe_text(value.text, scratch),
                                                    ctx);
  }
};

#define ZLOG_AT(level, target, ...)                              \
  do {                                                           \
    if (::zeph_core::log::level_on(level))                       \
      ::zeph_core::log::log_fmt((level), (target), __VA_ARGS__); \
  } while (0)

#define ZLOG_ERROR(...) ZLOG_AT(::zeph_core::log::Level::Error, kLogTarget, __VA_ARGS__)
#define ZLOG_WARN(...) ZLOG_AT(::zeph_core::log::Level::Warn, kLogTarget, __VA_ARGS__)
#define ZLOG_INFO(...) ZLOG_AT(::zeph_core::log::Level::Info, kLogTarget, __VA_ARGS__)
#define ZLOG_DEBUG(...) ZLOG_AT(::zeph_core::log::Level::Debug, kLogTarget, __VA_ARGS__)
#define ZLOG_TRACE(...) ZLOG_AT(::zeph_core::log::Level::Trace, kLogTarget, __VA_ARGS__)
