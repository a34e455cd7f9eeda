/*
 * Reports a panic through several channels and reads back the record it leaves. handle_panic logs
 * the message, asks the installed capture for an event id, writes the JSON record if a folder is
 * set, and prints a line to standard error. The folder, version, capture and flush are
 * process-wide settings, each behind its own mutex, and should be installed before the panic they
 * are meant for. Later, read_last_crash loads the record and clear_last_crash_file removes it.
 */
#include "log/crash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "json/utf8.h"
#include "log/facade.h"
#include "log/file_logger.h"
#include "log/hook.h"
#include "log/line.h"
#include "log/text.h"
#include "version.h"

namespace zeph_core::log {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::log";

std::mutex g_dir_mu;
std::optional<std::filesystem::path> g_dir;
std::mutex g_version_mu;
std::optional<std::string> g_version;
std::mutex g_capture_mu;
CrashCapture g_capture;
std::mutex g_flush_mu;
std::function<void()> g_flush;

// An exception from the capture, an unset capture and a nil id all end as no id, so the record is
// still written.
std::optional<std::string> capture_event(std::string_view message) noexcept {
  try {
    CrashCapture capture;
    {
      std::lock_guard lock(g_capture_mu);
      // Copied under the lock and called after its release, so a slow capture does not block
      // set_crash_capture, and one that calls it does not deadlock. flush_crash_reports does the
      // same.
      capture = g_capture;
    }
    if (!capture) return std::nullopt;
    return event_id_text(capture(message));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

void set_crash_capture(CrashCapture capture) {
  std::lock_guard lock(g_capture_mu);
  g_capture = std::move(capture);
}

void set_crash_flush(std::function<void()> flush) {
  std::lock_guard lock(g_flush_mu);
  g_flush = std::move(flush);
}

void flush_crash_reports() noexcept {
  try {
    std::function<void()> flush;
    {
      std::lock_guard lock(g_flush_mu);
      flush = g_flush;
    }
    if (flush) flush();
  } catch (...) {
  }
}

void set_crash_log_dir(std::filesystem::path dir) {
  // Passed on first, because the move into g_dir below empties dir.
  set_signal_crash_dir(dir);
  std::lock_guard lock(g_dir_mu);
  g_dir = std::move(dir);
}

void set_crash_version(std::string_view version) {
  set_signal_crash_version(version);
  std::lock_guard lock(g_version_mu);
  g_version = std::string(version);
}

std::optional<std::string> event_id_text(const CrashEventId& id) {
  bool nil = true;
  for (auto b : id) nil = nil && b == 0;
  if (nil) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10. At two digits a byte this gives groups of 8, 4, 4, 4
    // and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += fmt::format("{:02x}", id[i]);
  }
  return out;
}

// The work is split over two try blocks, so an exception while logging or writing the record does
// not cost the standard-error line.
void handle_panic(std::string_view message, std::string_view location) noexcept {
  try {
    if (level_on(Level::Error)) ZLOG_ERROR("PANIC: {} (@ {})", message, location);
    std::optional<std::string> event_id = capture_event(message);

    std::optional<std::filesystem::path> dir;
    {
      std::lock_guard lock(g_dir_mu);
      dir = g_dir;
    }
    if (dir) {
      CrashInfo info;
      info.ts = format_timestamp(std::chrono::system_clock::now());
      // Invalid bytes are replaced here because read_last_crash rejects a file that is not valid
      // UTF-8; copied raw, they would make the whole record unreadable.
      append_utf8_lossy(info.message, message);
      append_utf8_lossy(info.location, location);
      {
        std::lock_guard lock(g_version_mu);
        info.version = g_version.value_or(std::string(zeph_core::version()));
      }
      info.event_id = std::move(event_id);
      // A failed write is ignored: the other reports still happen.
      (void)files::write_file_atomically(*dir / std::string(kCrashFileName),
                                         crash_record_file_text(info));
    }
  } catch (...) {
    // The hook must never fail: go on to the standard-error line.
  }
  try {
    std::string line = "[PANIC] ";
    append_utf8_lossy(line, message);
    line += " (@ ";
    append_utf8_lossy(line, location);
    line += ")\n";
    (void)write_all(STDERR_FILENO, line);
  } catch (...) {
  }
}

std::string crash_record_file_text(const CrashInfo& info) {
  // The one record written with its keys sorted.
  return json::to_json(info, json::Form::Pretty, /*sort_keys=*/true);
}

void write_crash_info_json(std::string& out, const CrashInfo& info) {
  json::append_json(out, info);
}

std::optional<CrashInfo> parse_crash_info(std::string_view text) {
  auto info = json::from_json<CrashInfo>(text);
  if (!info) return std::nullopt;
  return std::move(*info);
}

std::optional<CrashInfo> read_last_crash(const std::filesystem::path& logs_dir) {
  const std::filesystem::path file = logs_dir / std::string(kCrashFileName);
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    // A read interrupted by a signal is repeated; any other failure gives up the record, such as a
    // folder bearing the file's name, which opens but cannot be read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // Checked on the complete text, since a multi-byte character may be split between two 4096-byte
  // reads.
  if (!json::is_valid_utf8(text)) return std::nullopt;
  return parse_crash_info(text);
}

void clear_last_crash_file(const std::filesystem::path& logs_dir) noexcept {
  try {
    (void)::unlink((logs_dir / std::string(kCrashFileName)).c_str());
  } catch (...) {
  }
}

}  // namespace zeph_core::log
