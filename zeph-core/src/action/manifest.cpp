#include "action/manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>
// Interim JSON layer, confined to this file; it goes when the project's codec lands.
#include <nlohmann/json.hpp>

#include "log/facade.h"

namespace zeph_core::action {

namespace {
constexpr std::string_view kLogTarget = "zeph_core::action";

using Json = nlohmann::json;  // std::map objects: keys come out in ascending byte order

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

}  // namespace

std::string manifest_text(const DeleteManifest& manifest) {
  Json deleted = Json::array();
  for (const auto& e : manifest.deleted)
    deleted.push_back(Json{{"batch_id", e.batch_id},
                           {"moved_ts", e.moved_ts},
                           {"path", e.path},
                           {"size_bytes", e.size_bytes}});
  Json failed = Json::array();
  for (const auto& f : manifest.failed) failed.push_back(f);
  const Json doc{{"batch_id", manifest.batch_id},
                 {"created_ts", manifest.created_ts},
                 {"deleted", std::move(deleted)},
                 {"failed", std::move(failed)},
                 {"schema", manifest.schema}};
  return doc.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::filesystem::path manifests_dir(const std::filesystem::path& data_dir) {
  return data_dir / "manifests";
}

void write_manifest_file(const std::filesystem::path& data_dir, const DeleteManifest& manifest) {
  const auto dir = manifests_dir(data_dir);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    ZLOG_WARN("delete manifest: cannot create manifests dir");
    return;
  }
  const std::string text = manifest_text(manifest);
  const auto final_path = dir / fmt::format("delete-{}.json", manifest.batch_id);
  // The leading dot keeps a leftover out of the history, which reads only "delete-*".
  const auto tmp_path = dir / fmt::format(".delete-{}.json.{}.tmp", manifest.batch_id, ::getpid());

  const int fd =
      ::open(tmp_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    ZLOG_WARN("delete manifest create failed: {}", errno_text(errno));
    return;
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
  }
}

std::optional<std::vector<ActionHistoryEntry>> manifest_history_rows(std::string_view text) {
  const Json doc = Json::parse(text.begin(), text.end(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  const auto deleted = doc.find("deleted");
  if (deleted == doc.end() || !deleted->is_array()) return std::nullopt;
  std::string base;
  if (const auto c = doc.find("created_ts"); c != doc.end() && c->is_string())
    base = c->get<std::string>();
  std::vector<ActionHistoryEntry> rows;
  for (const auto& e : *deleted) {
    if (!e.is_object()) continue;
    const auto path = e.find("path");
    if (path == e.end() || !path->is_string()) continue;
    const auto moved = e.find("moved_ts");
    rows.push_back({moved != e.end() && moved->is_string() ? moved->get<std::string>() : base,
                    path->get<std::string>()});
  }
  return rows;
}

}  // namespace zeph_core::action
