#include "action/restore_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "action/manifest.h"
#include "dates/dates.h"
#include "files/atomic_write.h"
#include "files/fd_write.h"
#include "files/set_aside.h"
#include "json/value.h"
#include "json/writer.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {
constexpr std::string_view kLogTarget = "zeph_core::action";

void set_aside_notes(const fs::path& file, std::string_view why) {
  if (auto aside = files::set_aside_damaged(file))
    ZLOG_WARN("damaged restore notes {} ({}) set aside as {}; new notes start afresh",
              file.native(), why, aside->native());
  else
    ZLOG_WARN("damaged restore notes {} ({}) cannot be set aside: {}", file.native(), why,
              aside.error());
}

// Opens the notes for appending. What holds the name but is not a file of ours we may write
// is set aside first, so the note is not lost.
int open_notes(const fs::path& file) {
  const auto open_append = [&] {
    // Read too: the last byte tells whether a note was cut off.
    return ::open(file.c_str(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
  };
  int fd = open_append();
  if (fd < 0 && errno == ENOENT && files::create_private_dirs(file.parent_path()))
    fd = open_append();
  struct stat st {};
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
  std::string why;
  if (fd >= 0) {
    why = "not a file";
    ::close(fd);
  } else {
    const int err = errno;
    struct stat l {};
    if (::lstat(file.c_str(), &l) != 0) return -1;  // nothing there to set aside
    why = S_ISDIR(l.st_mode) ? "a folder" : S_ISLNK(l.st_mode) ? "a link" : files::errno_text(err);
  }
  set_aside_notes(file, why);
  return ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// True when the file's last byte ends a line (or it is empty): a note cut off mid-write must
// not swallow the next one.
bool ends_a_line(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size == 0) return true;
  char last = '\n';
  return ::pread(fd, &last, 1, st.st_size - 1) != 1 || last == '\n';
}

// Parses the whole lines of `text` into `out`; returns the bytes they take (a line cut off
// mid-write is left for a later read).
std::size_t parse_notes(std::string_view text, std::vector<RestoreNote>& out) {
  std::size_t used = 0;
  while (used < text.size()) {
    const std::size_t end = text.find('\n', used);
    if (end == std::string_view::npos) break;  // cut off mid-write
    const auto value = json::parse_value(text.substr(used, end - used));
    used = end + 1;
    if (!value) continue;
    const json::Value* path = value->find("path");
    const json::Value* ts = value->find("restored_ts");
    const json::Value* ms = value->find("restored_ms");
    const json::Value* batch = value->find("batch_id");
    if (path && path->is_string() && ts && ts->is_string())
      out.push_back(
          {*path->as_string(), *ts->as_string(),
           ms && ms->as_u64() ? std::optional(*ms->as_u64()) : std::nullopt,
           batch && batch->is_string() ? std::optional(*batch->as_string()) : std::nullopt});
  }
  return used;
}

}  // namespace

fs::path restore_notes_file(const fs::path& data_dir) {
  return manifests_dir(data_dir) / "restored.jsonl";
}

void note_restored(const fs::path& data_dir, std::string_view path,
                   std::optional<std::string_view> batch_id) {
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
  if (batch_id) {
    w.key("batch_id");
    w.string(*batch_id);
  }
  w.end_object();
  line.push_back('\n');
  const fs::path file = restore_notes_file(data_dir);
  const int fd = open_notes(file);
  if (fd >= 0 && !ends_a_line(fd)) line.insert(line.begin(), '\n');
  // One write of one line with O_APPEND: notes of restores at once never interleave.
  const bool ok = fd >= 0 && files::write_all(fd, line);
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!ok)
    ZLOG_WARN("restore not noted for the history: {}: {}", file.native(), files::errno_text(err));
}

std::vector<RestoreNote> read_restore_notes(const fs::path& data_dir) {
  std::vector<RestoreNote> notes;
  const fs::path file = restore_notes_file(data_dir);
  const auto text = read_manifest_file(file);
  if (!text) {
    if (text.error().problem == ManifestProblem::Damaged)
      set_aside_notes(file, text.error().reason);
    return notes;  // none yet, or not readable now
  }
  (void)parse_notes(*text, notes);
  return notes;
}

NotesSince read_restore_notes_since(const fs::path& data_dir, NotesMark& mark) {
  NotesSince out;
  const fs::path file = restore_notes_file(data_dir);
  // Non-blocking and no link followed, as a whole read: anything odd goes that way.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    mark = {};
    out.from_start = true;
    out.notes = read_restore_notes(data_dir);
    return out;
  }
  const auto dev = static_cast<std::uint64_t>(st.st_dev);
  const auto ino = static_cast<std::uint64_t>(st.st_ino);
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (mark.ino == 0 || mark.dev != dev || mark.ino != ino || size < mark.read) {
    mark = {dev, ino, 0};
    out.from_start = true;
  }
  std::string text;
  char buf[65536];
  for (auto at = static_cast<off_t>(mark.read);;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // a read error leaves the rest for the next look
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  ::close(fd);
  mark.read += parse_notes(text, out.notes);
  return out;
}
}  // namespace zeph_core::action
