/*
 * Writes log records to a rotating file or to a bare descriptor such as standard error. FileLogger
 * formats a line, then under its mutex checks the file's size, shifts the generations if the line
 * would not fit, opens a new live file and appends. StderrLogger filters by level and keeps no
 * lock. Both send their bytes through write_all.
 */
#include "log/file_logger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "log/line.h"
#include "log/text.h"

namespace zeph_core::log {

std::expected<int, int> open_log_file(const std::filesystem::path& file) noexcept {
  // O_APPEND keeps writing at the end after the file is emptied through another handle.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno);
  return fd;
}

bool write_all(int fd, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

FileLogger::FileLogger(std::filesystem::path file, int fd, WallClock clock)
    : file_(std::move(file)), clock_(std::move(clock)), fd_(fd) {
  // Built once here so that rotation, which is noexcept, has no strings to allocate.
  generations_[0] = file_.native();
  for (int i = 1; i <= 3; ++i) generations_[i] = file_.native() + "." + std::to_string(i);
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

FileLogger::~FileLogger() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileLogger::enabled(Level, std::string_view) const noexcept {
  return true;  // the file takes every level down to TRACE
}

void FileLogger::flush() noexcept {
  // Taking the lock waits for a line that another thread is writing.
  std::lock_guard lock(mu_);
}

void FileLogger::write_log_line(const Record& record) noexcept {
  std::string line;
  try {
    // The clock is read before the lock is taken, so lines of different threads may land slightly
    // out of time order.
    line = format_log_line(clock_(), record.level, record.target, record.message);
  } catch (...) {
    return;  // out of memory: the line is lost, the program goes on
  }
  std::lock_guard lock(mu_);
  if (reopen_pending_ && !reopen()) return;
  struct stat st {};
  // Asked of the file itself, since it can be emptied through another handle. If fstat fails the
  // size counts as 0 and the line is still written.
  const std::uint64_t size = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  if (size + line.size() > kLogRotateBytes) {
    rotate_files();
    if (!reopen()) {
      reopen_pending_ = true;
      return;
    }
  }
  (void)write_all(fd_, line);
}

// Oldest first: renaming .1 to .2 before .2 has moved on would overwrite a generation.
void FileLogger::rotate_files() noexcept {
  // Every failure is ignored: the next step runs regardless.
  (void)::unlink(generations_[3].c_str());
  (void)::rename(generations_[2].c_str(), generations_[3].c_str());
  (void)::rename(generations_[1].c_str(), generations_[2].c_str());
  (void)::rename(generations_[0].c_str(), generations_[1].c_str());
}

bool FileLogger::reopen() noexcept {
  const auto fd = open_log_file(file_);
  // The old descriptor is closed only after the new one is open, so fd_ stays valid when the open
  // fails.
  if (!fd) return false;
  ::close(fd_);
  fd_ = *fd;
  reopen_pending_ = false;
  return true;
}

bool StderrLogger::enabled(Level level, std::string_view) const noexcept {
  // Lower numbers are more severe: a filter of Info (3) lets 1 to 3 through.
  return static_cast<std::uint8_t>(level) <= static_cast<std::uint8_t>(filter_);
}

void StderrLogger::write_stderr_line(const Record& record) noexcept {
  if (!enabled(record.level, record.target)) return;
  try {
    std::string line = "[";
    line += level_name(record.level);
    line += "] ";
    append_utf8_lossy(line, record.message);
    line += '\n';
    (void)write_all(fd_, line);
  } catch (...) {
  }
}

}  // namespace zeph_core::log
