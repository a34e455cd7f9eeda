/*
 * Loads and saves the metadata index as one JSON object. Loading turns a missing or damaged file
 * into an empty index, so the caller simply scans afresh. Saving does nothing unless `dirty` is
 * set, and leaves it set on failure so that a later save tries again. Nothing here takes the lock
 * of SharedMetaIndex; a caller that shares the index must hold it.
 */
#include "delta/meta_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>

#include "data_dir/data_dir.h"
#include "files/atomic_write.h"
#include "log/facade.h"
#include "util/text.h"

namespace zeph_core::delta {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::delta";

std::string shown(const std::filesystem::path& p) {
  return util::lossy_utf8(p.native());
}

std::string os_error(int err) {
  return fmt::format("{} (os error {})", std::generic_category().message(err), err);
}

// The whole file, or the errno of the failure.
std::expected<std::string, int> read_whole(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  std::string out;
  struct stat st {};
  // Only a hint for the allocation: the loop reads to the end of the file whatever size was
  // reported.
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Kept before the close, which may overwrite errno.
      int err = errno;
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

}  // namespace

MetaIndex load_meta_index_from(const std::filesystem::path& file) {
  auto bytes = read_whole(file);
  if (!bytes) {
    ZLOG_DEBUG("meta_index: no cache ({}), fresh scan", os_error(bytes.error()));
    return {};
  }
  // The object is read as a whole, so a single bad entry discards all the others with it.
  auto entries = json::from_json<std::unordered_map<std::string, MetaEntry>>(*bytes);
  if (!entries) {
    ZLOG_WARN("meta_index: corrupt ({}), rebuilding fresh: {}", entries.error(), shown(file));
    return {};
  }
  MetaIndex index;
  index.entries = std::move(*entries);
  ZLOG_INFO("meta_index: loaded {} entries from {}", index.entries.size(), shown(file));
  return index;
}

void save_meta_index_to(MetaIndex& index, const std::filesystem::path& file, std::size_t cap) {
  if (!index.dirty) return;
  // Exactly `cap` entries are kept. One more empties the caller's index too, and since `dirty`
  // stays set, "{}" then replaces the stored file.
  if (index.entries.size() > cap) {
    ZLOG_WARN("meta_index: {} entries exceeds cap {}, rebuilding fresh", index.entries.size(), cap);
    index.entries.clear();
  }
  (void)files::create_private_dirs(file.parent_path());  // a failure shows in the write
  std::string bytes;
  try {
    bytes.reserve(128);
    json::append_json(bytes, index.entries);
  } catch (const std::exception& e) {
    ZLOG_WARN("meta_index: serialize failed: {}", e.what());
    return;
  }
  // A unique temporary file, then a rename: a crash leaves the previous file whole.
  if (!files::write_file_atomically(file, bytes)) return;
  index.dirty = false;
  ZLOG_INFO("meta_index: saved {} entries to {}", index.entries.size(), shown(file));
}

MetaIndex load_meta_index() {
  return load_meta_index_from(data_dir::meta_index_path());
}

void save_meta_index(MetaIndex& index) {
  save_meta_index_to(index, data_dir::meta_index_path());
}

}  // namespace zeph_core::delta
