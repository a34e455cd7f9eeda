#include "cache/clear.h"

#include <fcntl.h>
#include <unistd.h>

#include <string_view>
#include <system_error>

#include "log/facade.h"

namespace zeph_core::cache {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::cache::clear";

bool is_legacy_name(std::string_view name) {
  return name.size() >= 4 && (name.ends_with(".bin") || name.ends_with(".f64"));
}

}  // namespace

std::uint64_t remove_file_counted(const std::filesystem::path& path) {
  std::error_code ec;
  auto st = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(st)) return 0;
  std::uint64_t size = 0;
  if (std::filesystem::is_regular_file(st)) {
    auto n = std::filesystem::file_size(path, ec);
    if (!ec) size = n;
  }
  if (std::filesystem::is_directory(st)) return 0;
  std::filesystem::remove(path, ec);  // a failed delete still counts the size
  return size;
}

std::uint64_t purge_legacy_cache(const std::filesystem::path& hash_cache_dir) {
  const auto parent = hash_cache_dir.parent_path();
  const auto marker = (parent.empty() ? hash_cache_dir : parent) / ".legacy-bins-purged";
  std::error_code ec;
  if (std::filesystem::exists(marker, ec)) return 0;

  std::uint64_t count = 0, freed = 0;
  std::filesystem::directory_iterator it(hash_cache_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (!is_legacy_name(it->path().filename().native())) continue;
    freed += remove_file_counted(it->path());
    ++count;
  }
  // A failed write only means the purge runs again next time.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)!::write(fd, "v1\n", 3);
    ::close(fd);
  }
  if (count > 0) ZLOG_INFO("purged {} legacy cache file(s), freed {} bytes", count, freed);
  return freed;
}

}  // namespace zeph_core::cache
