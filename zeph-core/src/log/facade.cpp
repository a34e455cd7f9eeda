/*
 * Routes each record to the installed tap, if there is one, and to the process's logger. All state
 * sits in process-wide atomics, so logging takes no lock here. g_max_level decides whether a
 * record is formatted at all, g_logger_max_level what the logger gets; a tap raises the first to
 * Trace and leaves the second alone.
 */
#include "log/facade.h"

#include <atomic>
#include <thread>

#include "log/text.h"

namespace zeph_core::log {
namespace {

std::atomic<Logger*> g_logger{nullptr};
std::atomic<std::uint8_t> g_max_level{0};
std::atomic<std::uint8_t> g_logger_max_level{0};
std::atomic<Tap*> g_tap{nullptr};
// Records being handed to the tap right now: a tap is taken away only once none is, so a
// thread that logs late never writes into a tap its owner has destroyed.
std::atomic<int> g_tap_calls{0};

}  // namespace

std::string_view level_name(Level level) noexcept {
  switch (level) {
    case Level::Error:
      return "ERROR";
    case Level::Warn:
      return "WARN";
    case Level::Info:
      return "INFO";
    case Level::Debug:
      return "DEBUG";
    case Level::Trace:
      return "TRACE";
  }
  return "TRACE";
}

bool set_logger(std::unique_ptr<Logger> logger) noexcept {
  Logger* expected = nullptr;
  Logger* raw = logger.get();
  if (!g_logger.compare_exchange_strong(expected, raw, std::memory_order_acq_rel)) return false;
  logger.release();  // owned by the process from now on
  return true;
}

Logger* logger() noexcept {
  return g_logger.load(std::memory_order_acquire);
}

void set_max_level(Level level) noexcept {
  g_logger_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
  if (g_tap.load(std::memory_order_acquire) == nullptr)
    g_max_level.store(static_cast<std::uint8_t>(level), std::memory_order_relaxed);
}

std::uint8_t max_level_value() noexcept {
  return g_max_level.load(std::memory_order_relaxed);
}

void dispatch(Level level, std::string_view target, std::string_view message) noexcept {
  if (g_tap.load(std::memory_order_acquire) != nullptr) {
    g_tap_calls.fetch_add(1);
    // Loaded again after the count went up: set_tap swaps the pointer first and then waits for the
    // count, so either this load sees the swap or set_tap sees the count. Weaker memory orders
    // would lose that guarantee.
    if (Tap* tap = g_tap.load()) tap->record(level, target, message);
    g_tap_calls.fetch_sub(1);
  }
  // With a tap installed, records past the logger's limit get this far: at Info (3) a Debug record
  // (4) reaches the tap and stops here.
  if (static_cast<std::uint8_t>(level) > g_logger_max_level.load(std::memory_order_relaxed)) return;
  Logger* l = g_logger.load(std::memory_order_acquire);
  if (l == nullptr || !l->enabled(level, target)) return;
  l->write(Record{level, target, message});
}

std::string_view safe_text(std::string_view text, std::string& scratch) {
  // The result points into text or scratch, so both must outlive its use.
  if (is_log_safe(text)) return text;
  scratch.clear();
  append_log_safe(scratch, text);
  return scratch;
}

// Calling this from within Tap::record would never return, as that call itself keeps the count
// above zero.
void set_tap(Tap* tap) noexcept {
  g_tap.store(tap);
  while (g_tap_calls.load() != 0) std::this_thread::yield();
  g_max_level.store(tap != nullptr ? static_cast<std::uint8_t>(Level::Trace)
                                   : g_logger_max_level.load(std::memory_order_relaxed),
                    std::memory_order_relaxed);
}

}  // namespace zeph_core::log
