#include "action/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

#include "log/facade.h"

namespace zeph_core::action {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::action";

std::string errno_text(int err) {
  return std::error_code(err, std::generic_category()).message();
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Creates the folder and its missing parents, private to the user like the data folder.
bool make_private_dirs(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  const auto parent = dir.parent_path();
  if (!parent.empty() && parent != dir && !make_private_dirs(parent)) return false;
  return ::mkdir(dir.c_str(), 0700) == 0 ||
         (errno == EEXIST && std::filesystem::is_directory(dir, ec));
}

}  // namespace

std::string manifest_text(const DeleteManifest& manifest) {
  return json::to_json(manifest, json::Form::Pretty, /*sort_keys=*/true);
}

ManifestBuilder::ManifestBuilder(std::string_view batch_id) {
  manifest_.batch_id = std::string(batch_id);
}

void ManifestBuilder::add_moved(std::string_view path, std::uint64_t size_bytes) {
  moved_.push_back({std::string(path), size_bytes});
}

void ManifestBuilder::add_failed(std::string_view path) {
  manifest_.failed.emplace_back(path);
}

std::size_t ManifestBuilder::moved_count() const {
  return moved_.size();
}

std::string ManifestBuilder::text(std::string_view stamp) {
  manifest_.created_ts = std::string(stamp);
  manifest_.deleted.clear();
  compare::build_manifest_deleted_entries(moved_, stamp, manifest_.batch_id, manifest_.deleted);
  return manifest_text(manifest_);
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
  const auto final_path = dir / fmt::format("delete-{}.json", batch_id);
  // The leading dot keeps a leftover out of the history, which reads only "delete-*".
  const auto tmp_path = dir / fmt::format(".delete-{}.json.{}.tmp", batch_id, ::getpid());

  const int fd =
      ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ZLOG_WARN("delete manifest create failed: {}", errno_text(errno));
    return false;
  }
  bool ok = write_all(fd, text) && ::fsync(fd) == 0;
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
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

std::optional<std::vector<ActionHistoryEntry>> manifest_history_rows(std::string_view text) {
  const auto doc = json::parse_value(text);
  if (!doc) return std::nullopt;
  const json::Value* deleted = doc->find("deleted");
  if (deleted == nullptr || !deleted->is_array()) return std::nullopt;
  std::string base;
  if (const json::Value* c = doc->find("created_ts"); c && c->is_string()) base = *c->as_string();
  std::vector<ActionHistoryEntry> rows;
  for (const auto& e : *deleted->as_array()) {
    const json::Value* path = e.find("path");  // nullptr for non-objects too
    if (path == nullptr || !path->is_string()) continue;
    const json::Value* moved = e.find("moved_ts");
    rows.push_back({moved && moved->is_string() ? *moved->as_string() : base, *path->as_string()});
  }
  return rows;
}

}  // namespace zeph_core::action
