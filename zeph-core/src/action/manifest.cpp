/*
 * Turns the outcome of one delete into JSON text, stores that text durably, and turns stored text
 * back into history rows. On the way out, ManifestBuilder gathers moved, failed and missing paths,
 * its text() renders them under one stamp, and write_manifest_file puts a finished text on disk.
 * On the way back, read_manifest_file yields raw text and manifest_moves parses it, with
 * manifest_history_rows as a narrower view of the same result. Text and file access stay separate,
 * so the parsers never touch the disk and the writer does not check what it is given.
 * set_trash_item_keys and trash_item_of are the two halves of one format and must change together.
 */
#include "action/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "files/fd_write.h"
#include "files/set_aside.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace {

using files::errno_text;
using files::write_all;
constexpr std::string_view kLogTarget = "zeph_core::action";

// Creates the folder and its missing parents, private to the user like the data folder.
bool make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  const auto parent = dir.parent_path();
  // Parents are made first, since mkdir creates one level only. The recursion ends at an existing
  // folder, at an empty parent ("a" has none), or at the root, which is its own parent.
  if (!parent.empty() && parent != dir && !make_private_dirs(parent)) return false;
  // EEXIST counts as success when the path is now a folder: another process may have made it after
  // the check above.
  return ::mkdir(dir.c_str(), 0700) == 0 ||
         (errno == EEXIST && std::filesystem::is_directory(dir, ec));
}

}  // namespace

void set_trash_item_keys(json::Value& object, const TrashItem& item) {
  object.set("trash_file", item.stored.native());
  // An id of 0 stands for unknown, so the key is left out and trash_item_of leaves the field at
  // its default.
  if (item.file_id != 0) object.set("trash_file_id", item.file_id);
  // A time before 1970 has a negative count, which the unsigned cast would turn into a huge
  // number, so it is dropped like an unknown one.
  if (item.deleted && item.deleted->time_since_epoch().count() >= 0)
    object.set("trash_deleted_s",
               static_cast<std::uint64_t>(item.deleted->time_since_epoch().count()));
}

std::optional<TrashItem> trash_item_of(const json::Value& object, std::string_view original) {
  const json::Value* file = object.find("trash_file");
  // Only the stored path is essential. The id and time below are optional, and one of the wrong
  // type is passed over without losing the item.
  if (file == nullptr || !file->is_string() || file->as_string()->empty()) return std::nullopt;
  TrashItem item{std::filesystem::path(original), std::filesystem::path(*file->as_string()), {}};
  if (const json::Value* id = object.find("trash_file_id"); id && id->as_u64())
    item.file_id = *id->as_u64();
  if (const json::Value* at = object.find("trash_deleted_s"); at && at->as_u64())
    item.deleted =
        std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(*at->as_u64())));
  return item;
}

void build_manifest_deleted_entries(std::span<const MovedFile> moved, std::string_view moved_ts,
                                    std::string_view batch_id, std::vector<json::Value>& out) {
  out.reserve(out.size() + moved.size());
  for (const auto& m : moved) {
    json::Value entry = json::Value::object();
    entry.set("batch_id", batch_id).set("moved_ts", moved_ts).set("path", m.path);
    entry.set("size_bytes", m.size_bytes);
    if (m.trashed) set_trash_item_keys(entry, *m.trashed);
    out.push_back(std::move(entry));
  }
}

std::string manifest_text(const DeleteManifest& manifest) {
  return json::to_json(manifest, json::Form::Pretty, /*sort_keys=*/true);
}

ManifestBuilder::ManifestBuilder(std::string_view batch_id) {
  manifest_.batch_id = std::string(batch_id);
}

void ManifestBuilder::add_moved(std::string_view path, std::uint64_t size_bytes,
                                std::optional<TrashItem> trashed) {
  moved_.push_back({std::string(path), size_bytes, std::move(trashed)});
}

void ManifestBuilder::add_failed(std::string_view path) {
  manifest_.failed.emplace_back(path);
}

void ManifestBuilder::add_missing(std::string_view path) {
  // The list comes into being with its first path, so a delete with nothing missing writes no
  // "missing" key at all.
  if (!manifest_.missing) manifest_.missing.emplace();
  manifest_.missing->emplace_back(path);
}

std::size_t ManifestBuilder::moved_count() const {
  return moved_.size();
}

std::string ManifestBuilder::text(std::string_view stamp) {
  manifest_.created_ts = std::string(stamp);
  // Entries are rebuilt from moved_ on each call. Without the clear, a second call would list
  // every file twice, the first time under the old stamp.
  manifest_.deleted.clear();
  build_manifest_deleted_entries(moved_, stamp, manifest_.batch_id, manifest_.deleted);
  return manifest_text(manifest_);
}

std::optional<std::uint64_t> batch_started_ms(std::string_view batch_id) {
  constexpr std::string_view kKind = "delete-";
  if (!batch_id.starts_with(kKind)) return std::nullopt;
  const std::string_view rest = batch_id.substr(kKind.size());
  const std::size_t dash = rest.find('-');
  std::uint64_t ms = 0;
  // For "delete-1700000000000-3" the dash sits at 13 and the digits before it give 1700000000000.
  // Parsing must stop exactly at the dash, so "delete-12x-3" is refused. The check for a dash at 0
  // is needed because an empty range also stops where it began and would pass as 0.
  if (dash == std::string_view::npos || dash == 0 ||
      std::from_chars(rest.data(), rest.data() + dash, ms).ptr != rest.data() + dash)
    return std::nullopt;
  return ms;
}

std::filesystem::path manifests_dir(const std::filesystem::path& data_dir) {
  return data_dir / "manifests";
}

bool write_manifest_file(const std::filesystem::path& data_dir, std::string_view batch_id,
                         std::string_view text) {
  const auto dir = manifests_dir(data_dir);
  if (!make_private_dirs(dir)) {
    ZLOG_WARN("delete manifest: cannot create manifests dir");
    return false;
  }
  // The prefix is added to the whole id, so an id "delete-5-1" gives the file
  // "delete-delete-5-1.json".
  const auto final_path = dir / fmt::format("delete-{}.json", batch_id);
  // The leading dot keeps a leftover out of the history, which reads only "delete-*".
  const auto tmp_path = dir / fmt::format(".delete-{}.json.{}.tmp", batch_id, ::getpid());

  // O_TRUNC lets a leftover of the same name be reused, and O_NOFOLLOW makes the open fail if that
  // name is a link.
  const int fd =
      ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ZLOG_WARN("delete manifest create failed: {}", errno_text(errno));
    return false;
  }
  // The data is synced before the rename, so the final name cannot appear after a crash with its
  // contents still unwritten.
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  // Saved at once, because close and unlink below may overwrite errno. A later step replaces it
  // only if all before it succeeded, so the log names the first failure.
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  // Both names are in one folder, so the rename replaces an earlier manifest of this batch in a
  // single step.
  if (ok && ::rename(tmp_path.c_str(), final_path.c_str()) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    ::unlink(tmp_path.c_str());
    ZLOG_WARN("delete manifest write failed: {}", errno_text(err));
    return false;
  }
  // The new name must be on disk before the delete's journal goes.
  if (const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return true;
}

std::expected<std::vector<ActionHistoryEntry>, std::string> manifest_history_rows(
    std::string_view text) {
  // Going through manifest_moves keeps both views equal in order, count and error text.
  auto moves = manifest_moves(text);
  if (!moves) return std::unexpected(std::move(moves.error()));
  std::vector<ActionHistoryEntry> rows;
  rows.reserve(moves->size());
  for (auto& m : *moves) rows.push_back(std::move(m.row));
  return rows;
}

std::expected<std::vector<ManifestMove>, std::string> manifest_moves(std::string_view text) {
  const auto doc = json::parse_value(text);
  if (!doc) return std::unexpected("not JSON: " + doc.error());
  const json::Value* deleted = doc->find("deleted");
  if (deleted == nullptr || !deleted->is_array())
    return std::unexpected(std::string("no list of moved files"));
  std::string base;
  if (const json::Value* c = doc->find("created_ts"); c && c->is_string()) base = *c->as_string();
  std::vector<ManifestMove> rows;
  for (const auto& e : *deleted->as_array()) {
    const json::Value* path = e.find("path");  // nullptr for non-objects too
    // One malformed entry is skipped and does not cost the rest of the manifest.
    if (path == nullptr || !path->is_string()) continue;
    const json::Value* moved = e.find("moved_ts");
    rows.push_back({{moved && moved->is_string() ? *moved->as_string() : base, *path->as_string(),
                     std::nullopt},
                    trash_item_of(e, *path->as_string())});
  }
  if (const json::Value* missing = doc->find("missing"); missing && missing->is_array())
    for (const auto& m : *missing->as_array())
      if (m.is_string()) rows.push_back({{base, *m.as_string(), "missing"}, std::nullopt});
  return rows;
}

std::expected<std::string, ManifestReadError> read_manifest_file(
    const std::filesystem::path& file) {
  // Shortages and interruptions may pass, so they must not be reported as damage. Any error not
  // listed counts as damage, including the ELOOP that O_NOFOLLOW gives for a link.
  const auto failure = [](int err) {
    switch (err) {
      case ENOENT:
        return ManifestReadError{ManifestProblem::Absent, errno_text(err)};
      case EMFILE:
      case ENFILE:
      case ENOMEM:
      case EINTR:
      case EAGAIN:
        return ManifestReadError{ManifestProblem::Unavailable, errno_text(err)};
      default:
        return ManifestReadError{ManifestProblem::Damaged, errno_text(err)};
    }
  };
  const auto not_a_file = [](const struct stat& st) {
    return ManifestReadError{ManifestProblem::Damaged, S_ISDIR(st.st_mode)   ? "a folder"
                                                       : S_ISLNK(st.st_mode) ? "a link"
                                                                             : "not a file"};
  };
  struct stat st {};
  // lstat looks at the name itself, so a link is reported as one and a device is not opened at
  // all.
  if (::lstat(file.c_str(), &st) != 0) return std::unexpected(failure(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(not_a_file(st));
  // Non-blocking: a device or pipe put in its place between the two looks must not hang us.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(failure(errno));
  std::string text;
  int err = 0;
  // The name may have changed hands since lstat, so the type is checked again on the descriptor
  // actually opened.
  if (::fstat(fd, &st) != 0) {
    err = errno;
  } else if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(not_a_file(st));
  } else {
    char buf[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) err = errno;
      if (n <= 0) break;
      text.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // A read that fails midway discards the text gathered so far, so a caller never parses a
  // truncated manifest.
  if (err != 0) return std::unexpected(failure(err));
  return text;
}

// A failed rename is only logged, and the caller is not told of it.
void set_aside_damaged_manifest(const std::filesystem::path& file, std::string_view why) {
  if (auto aside = files::set_aside_damaged(file))
    ZLOG_WARN("damaged delete manifest {} ({}) set aside as {}; the history lists the other moves",
              file.native(), why, aside->native());
  else
    ZLOG_WARN("damaged delete manifest {} ({}) left out of the history: {}", file.native(), why,
              aside.error());
}

}  // namespace zeph_core::action
