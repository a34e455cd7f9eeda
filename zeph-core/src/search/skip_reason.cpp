#include "search/skip_reason.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace zeph_core::search {

std::string too_large_reason(std::uint64_t width, std::uint64_t height) {
  return fmt::format("too large to decode ({} x {})", width, height);
}

std::string too_small_reason(std::uint64_t width, std::uint64_t height) {
  return fmt::format("too small to compare ({} x {})", width, height);
}

std::string io_skip_reason(int err, bool folder) {
  if (err == ENAMETOOLONG) return std::string(kSkipNameTooLong);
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

namespace zeph_core::search {
namespace {

// The size in "image of WxH pixels exceeds …", the decoders' words for a picture over their
// limits (EXR: "EXR of WxH pixels is larger than …").
std::optional<std::pair<std::uint64_t, std::uint64_t>> refused_size(std::string_view error) {
  for (std::string_view lead : {"image of ", "EXR of "}) {
    const auto at = error.find(lead);
    if (at == std::string_view::npos) continue;
    std::string_view rest = error.substr(at + lead.size());
    std::uint64_t w = 0, h = 0;
    auto [end_w, ok_w] = std::from_chars(rest.data(), rest.data() + rest.size(), w);
    if (ok_w != std::errc() || end_w == rest.data() + rest.size() || *end_w != 'x') continue;
    auto [end_h, ok_h] = std::from_chars(end_w + 1, rest.data() + rest.size(), h);
    if (ok_h != std::errc() ||
        !std::string_view(end_h, rest.data() + rest.size() - end_h).starts_with(" pixels"))
      continue;
    return std::pair{w, h};
  }
  return std::nullopt;
}

}  // namespace

std::string decode_skip_reason(const std::filesystem::path& path, std::string_view error) {
  std::string reason = file_skip_reason(path, {});
  if (!reason.empty()) return reason;
  if (auto size = refused_size(error)) return too_large_reason(size->first, size->second);
  if (error.find("the picture is cut short") != std::string_view::npos)
    return std::string(kSkipCutShort);
  if (error.find("The image format could not be determined") != std::string_view::npos)
    return std::string(kSkipNotPicture);
  return std::string(kSkipNotPhoto);
}

}  // namespace zeph_core::search
