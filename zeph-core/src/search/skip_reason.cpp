#include "search/skip_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace zeph_core::search {

std::string io_skip_reason(int err, bool folder) {
  if (err == EACCES || err == EPERM)
    return std::string(folder ? kSkipFolderNoPermission : kSkipNoPermission);
  if (err == ENOENT && !folder) return std::string(kSkipGone);
  return std::string("could not be read: ") + std::strerror(err);
}

std::string file_skip_reason(const std::filesystem::path& path, std::string_view otherwise) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return io_skip_reason(errno);
  if (!S_ISREG(st.st_mode)) return std::string(kSkipNotRegular);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return io_skip_reason(errno);
  ::close(fd);
  return std::string(otherwise);
}

}  // namespace zeph_core::search
