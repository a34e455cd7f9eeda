/*
 * Keeps one install id in a small text file: the stored text is read back if it is usable,
 * otherwise a fresh UUID is drawn, written and returned. Each call goes to the disk again, as
 * nothing is cached in memory.
 */
#include "telemetry/anon_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "files/atomic_write.h"
#include "json/utf8.h"
#include "log/text.h"
#include "telemetry/uuid.h"

namespace zeph_core::telemetry {
namespace {

// An id is 36 characters; anything this large is not one.
constexpr std::size_t kMaxIdFileBytes = 4096;

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[1024];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The sign test comes first: after 1024 bytes, a -1 cast to size_t would wrap the sum to 1023
    // and pass the limit. Exactly 4096 bytes are still accepted.
    if (n < 0 || text.size() + static_cast<std::size_t>(n) > kMaxIdFileBytes) {
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

std::string load_or_create_anon_id(const std::filesystem::path& data_dir) {
  const std::filesystem::path file = data_dir / std::string(kAnonIdFileName);
  if (const std::optional<std::string> text = read_small_file(file);
      text && json::is_valid_utf8(*text)) {
    const std::string_view id = log::trim_white(*text);
    if (!id.empty()) return std::string(id);
  }
  std::string id = uuid_text(random_uuid_v4());
  if (files::create_private_dirs(data_dir)) (void)files::write_file_atomically(file, id);
  return id;
}

}  // namespace zeph_core::telemetry
