#include "action/export_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include <fmt/format.h>

namespace zeph_core::action {

std::expected<void, std::string> write_export_file(const std::filesystem::path& file,
                                                   std::string_view text) {
  const auto fail = [&](int err) {
    return std::unexpected(fmt::format("write failed {}: {}", file.native(),
                                       std::error_code(err, std::generic_category()).message()));
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(errno);
  return {};
}

}  // namespace zeph_core::action
