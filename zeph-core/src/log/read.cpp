/*
 * Reads zeph.log back as LogLine records and empties it. read_log_entries loads the whole file,
 * splits it at line feeds, passes each piece through parse_log_line and log_entry_matches, and
 * finally orders and cuts the matches. Pieces that lack the shape format_log_line writes are
 * dropped silently. Nothing is cached, so each call reads the file anew.
 */
#include "log/read.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "json/utf8.h"
#include "log/facade.h"
#include "log/text.h"

namespace zeph_core::log {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::log";

// Unsigned decimal: digits with an optional leading "+", no overflow.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so value never wraps. With value 1844674407370955161, digit 5
    // gives exactly UINT64_MAX and passes, while digit 6 lowers the bound to 1844674407370955160
    // and is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// "[name]" at the start of text (after white space): the name and what follows the "]".
std::optional<std::pair<std::string_view, std::string_view>> bracketed(std::string_view text) {
  text = trim_white_start(text);
  if (!text.starts_with('[')) return std::nullopt;
  // The name ends at the first "]", so "[INFO] [log] hi" yields "INFO" and " [log] hi"; the next
  // call trims the leading space.
  const std::size_t close = text.find(']', 1);
  if (close == std::string_view::npos) return std::nullopt;
  return std::pair{text.substr(1, close - 1), text.substr(close + 1)};
}

// The result indexes kRankNames in read_log_entries, so it must stay within 0 to 4.
int min_rank_of(std::string_view level) {
  // Only the exact lower-case names select a level; anything else shows everything.
  if (level == "debug") return 1;
  if (level == "info") return 2;
  if (level == "warn") return 3;
  if (level == "error") return 4;
  return 0;
}

std::expected<std::string, int> read_whole(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::optional<LogLine> parse_log_line(std::string_view line) {
  const std::size_t space = line.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  const std::string_view ts = line.substr(0, space);
  const std::size_t dot = ts.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // Only the part before the dot must be a number; what follows it is kept in ts unchecked.
  const auto secs = parse_u64(ts.substr(0, dot));
  if (!secs) return std::nullopt;
  const auto level = bracketed(line.substr(space + 1));
  if (!level) return std::nullopt;
  const auto module = bracketed(level->second);
  if (!module) return std::nullopt;
  return LogLine{std::string(ts), to_upper_text(level->first), std::string(module->first),
                 std::string(trim_white_start(module->second)), *secs};
}

int level_rank(std::string_view level) {
  const std::string upper = to_upper_text(level);
  if (upper == "TRACE") return 0;
  if (upper == "DEBUG") return 1;
  if (upper == "INFO") return 2;
  if (upper == "WARN") return 3;
  if (upper == "ERROR") return 4;
  return 0;
}

bool log_entry_matches(std::string_view min_level, std::string_view keyword, const LogLine& line) {
  // A line with an unknown level ranks 0, so any minimum above TRACE hides it.
  if (level_rank(line.level) < level_rank(min_level)) return false;
  return keyword.empty() || to_lower_text(line.message).find(keyword) != std::string::npos;
}

std::expected<std::vector<LogLine>, std::string> read_log_entries(
    const std::filesystem::path& logs_dir, std::string_view level, std::string_view keyword,
    std::size_t limit) {
  auto text = read_whole(logs_dir / "zeph.log");
  if (!text) {
    if (text.error() == ENOENT) return std::vector<LogLine>{};
    return std::unexpected(fmt::format("failed to read log: {}", error_text(text.error())));
  }
  // One bad byte anywhere fails the whole read, which is why it matters that format_log_line
  // replaces bad bytes in messages.
  if (!json::is_valid_utf8(*text))
    return std::unexpected(std::string("failed to read log: stream did not contain valid UTF-8"));

  static constexpr std::string_view kRankNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  const std::string_view min_level = kRankNames[min_rank_of(level)];
  // log_entry_matches lower-cases only the message, so the keyword is prepared here; one of blanks
  // alone becomes empty and matches everything.
  const std::string needle = to_lower_text(trim_white(keyword));

  std::vector<LogLine> lines;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    // Without a final line feed end is npos, and substr takes all that remains as the last line.
    std::string_view one = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && one.ends_with('\r')) one.remove_suffix(1);
    auto parsed = parse_log_line(one);
    if (parsed && log_entry_matches(min_level, needle, *parsed))
      lines.push_back(std::move(*parsed));
  }
  // Reversing before the cut keeps the newest lines: A, B, C with limit 2 gives C, B, and limit 0
  // still gives C.
  std::reverse(lines.begin(), lines.end());
  lines.resize(std::min(lines.size(), std::max<std::size_t>(limit, 1)));
  return lines;
}

void write_log_line_json(std::string& out, const LogLine& line) {
  json::append_json(out, line);
}

std::expected<void, std::string> clear_log_file(const std::filesystem::path& logs_dir) {
  const std::filesystem::path file = logs_dir / "zeph.log";
  // Without O_CREAT a missing log is not created but gives ENOENT. Truncating in place keeps the
  // same file for any writer that has it open.
  const int fd = ::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return {};
    return std::unexpected(fmt::format("failed to clear log: {}", error_text(err)));
  }
  ::close(fd);
  // Logged after the truncation, which would otherwise erase this line too.
  ZLOG_INFO("logs cleared by user");
  return {};
}

}  // namespace zeph_core::log
