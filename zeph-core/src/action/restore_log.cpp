#include "action/restore_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "action/manifest.h"
#include "dates/dates.h"
#include "files/atomic_write.h"
#include "files/fd_write.h"
#include "json/value.h"
#include "json/writer.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "zeph_core::action";

fs::path notes_file(const fs::path& data_dir) {
  return manifests_dir(data_dir) / "restored.jsonl";
}

}  // namespace

void note_restored(const fs::path& data_dir, std::string_view path) {
  std::string line;
  json::Writer w(line);
  w.begin_object();
  w.key("path");
  w.string(path);
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
  w.key("restored_ts");
  w.string(dates::stamp_utc_at(now));
  w.key("restored_ms");
  w.u64(ms < 0 ? 0 : static_cast<std::uint64_t>(ms));
  w.end_object();
  line.push_back('\n');
  const fs::path file = notes_file(data_dir);
  // One write of one line with O_APPEND: notes of restores at once never interleave.
  const auto open_notes = [&] {
    return ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  };
  int fd = open_notes();
  if (fd < 0 && errno == ENOENT && files::create_private_dirs(file.parent_path()))
    fd = open_notes();
  const bool ok = fd >= 0 && files::write_all(fd, line);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok)
    ZLOG_WARN("restore not noted for the history: {}: {}", file.native(), files::errno_text(err));
}

std::vector<RestoreNote> read_restore_notes(const fs::path& data_dir) {
  std::vector<RestoreNote> notes;
  const auto text = read_manifest_file(notes_file(data_dir));
  if (!text) return notes;  // none yet, or unreadable: every photo shows as moved
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) break;  // cut off mid-write
    const auto value = json::parse_value(rest.substr(0, end));
    rest.remove_prefix(end + 1);
    if (!value) continue;
    const json::Value* path = value->find("path");
    const json::Value* ts = value->find("restored_ts");
    const json::Value* ms = value->find("restored_ms");
    if (path && path->is_string() && ts && ts->is_string())
      notes.push_back({*path->as_string(), *ts->as_string(),
                       ms && ms->as_u64() ? std::optional(*ms->as_u64()) : std::nullopt});
  }
  return notes;
}

}  // namespace zeph_core::action
