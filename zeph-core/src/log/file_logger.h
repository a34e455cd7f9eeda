// The loggers behind the facade: the rotating file log and the standard-error fallback.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include "log/facade.h"

namespace zeph_core::log {

// The live file is rotated before a line would take it past this size.
inline constexpr std::uint64_t kLogRotateBytes = 2 * 1024 * 1024;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// Opens a log file for appending (created 0600 when missing); the errno value on failure.
std::expected<int, int> open_log_file(const std::filesystem::path& file) noexcept;

// Writes every record as one line of zeph.log, rotating to zeph.log.1 .. zeph.log.3.
class FileLogger final : public Logger {
 public:
  // Takes over `fd`, an append-mode handle of `file`.
  FileLogger(std::filesystem::path file, int fd, WallClock clock = {});
  ~FileLogger() override;
  FileLogger(const FileLogger&) = delete;
  FileLogger& operator=(const FileLogger&) = delete;

  bool enabled(Level level, std::string_view target) const noexcept override;
  void write(const Record& record) noexcept override { write_log_line(record); }
  // Each line reaches the file in one write: nothing is buffered.
  void flush() noexcept override;

  // Formats the line outside the lock; under it: size check, any rotation, one write.
  void write_log_line(const Record& record) noexcept;

  const std::filesystem::path& path() const noexcept { return file_; }

 private:
  void rotate_files() noexcept;
  bool reopen() noexcept;

  std::filesystem::path file_;
  std::string generations_[4];  // zeph.log, zeph.log.1 .. zeph.log.3
  WallClock clock_;
  std::mutex mu_;
  int fd_;
  // Set when a rotation could not open the new live file: later lines retry the open
  // only, so earlier generations are not shifted out again.
  bool reopen_pending_ = false;
};

// The fallback when the log file cannot be used: "[LEVEL] message" lines on standard error.
class StderrLogger final : public Logger {
 public:
  explicit StderrLogger(Level filter = Level::Info, int fd = 2) noexcept
      : filter_(filter), fd_(fd) {}

  bool enabled(Level level, std::string_view target) const noexcept override;
  void write(const Record& record) noexcept override { write_stderr_line(record); }
  void flush() noexcept override {}

  void write_stderr_line(const Record& record) noexcept;

 private:
  Level filter_;
  int fd_;
};

// Writes all bytes to fd, retrying interrupted and short writes; false on an error.
bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace zeph_core::log
