#include "action/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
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

struct ManifestBuilder::Doc {
  std::string batch_id;
  Json deleted = Json::array();
  Json failed = Json::array();
};

ManifestBuilder::ManifestBuilder(std::string_view batch_id)
    : doc_(std::make_unique<Doc>(Doc{std::string(batch_id)})) {}

ManifestBuilder::~ManifestBuilder() = default;

void ManifestBuilder::add_moved(std::string_view path, std::uint64_t size_bytes) {
  doc_->deleted.push_back(Json{{"batch_id", doc_->batch_id},
                               {"moved_ts", ""},
                               {"path", std::string(path)},
                               {"size_bytes", size_bytes}});
}

void ManifestBuilder::add_failed(std::string_view path) {
  doc_->failed.push_back(std::string(path));
}

std::size_t ManifestBuilder::moved_count() const {
  return doc_->deleted.size();
}

std::string ManifestBuilder::text(std::string_view stamp) {
  for (auto& e : doc_->deleted) e["moved_ts"] = stamp;
  // The entries are moved in and back out, so a rewrite copies none of them.
  Json doc{{"batch_id", doc_->batch_id},
           {"created_ts", stamp},
           {"deleted", nullptr},
           {"failed", nullptr},
           {"schema", 1}};
  doc["deleted"] = std::move(doc_->deleted);
  doc["failed"] = std::move(doc_->failed);
  std::string out = doc.dump(2, ' ', false, Json::error_handler_t::replace);
  doc_->deleted = std::move(doc["deleted"]);
  doc_->failed = std::move(doc["failed"]);
  return out;
}

std::filesystem::path manifests_dir(const std::filesystem::path& data_dir) {
  return data_dir / "manifests";
}

void write_manifest_file(const std::filesystem::path& data_dir, std::string_view batch_id,
                         std::string_view text) {
  const auto dir = manifests_dir(data_dir);
  if (!make_private_dirs(dir)) {
    ZLOG_WARN("delete manifest: cannot create manifests dir");
    return;
  }
  const auto final_path = dir / fmt::format("delete-{}.json", batch_id);
  // The leading dot keeps a leftover out of the history, which reads only "delete-*".
  const auto tmp_path = dir / fmt::format(".delete-{}.json.{}.tmp", batch_id, ::getpid());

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
