#include "action/history.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "action/manifest.h"
#include "data_dir/xdg.h"
#include "dates/dates.h"
#include "files/read_whole.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {
// The export is the body of the library command, which logs under its own name.
constexpr std::string_view kLogTarget = "zeph_app::commands::library";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::vector<ActionHistoryEntry> list_delete_manifests(const fs::path& data_dir) {
  std::vector<ActionHistoryEntry> entries;
  std::error_code ec;
  fs::directory_iterator it(manifests_dir(data_dir), ec);
  if (ec) return entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().native();
    if (!name.starts_with("delete-") || !name.ends_with(".json")) continue;
    const auto text = files::read_whole_file(it->path());
    if (!text) continue;
    auto rows = manifest_history_rows(*text);
    if (!rows) continue;
    for (auto& row : *rows)
      entries.push_back({dates::stamp_to_local(row.moved_ts), std::move(row.path)});
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ActionHistoryEntry& a, const ActionHistoryEntry& b) {
                     if (a.moved_ts != b.moved_ts) return a.moved_ts > b.moved_ts;
                     return a.path < b.path;
                   });
  return entries;
}

std::string history_csv_text(std::span<const ActionHistoryEntry> entries) {
  std::string text = "moved_at,path\n";
  for (const auto& e : entries) {
    std::string path;
    path.reserve(e.path.size());
    for (char c : e.path) {
      if (c == '"') path += '"';
      path += c;
    }
    text += fmt::format("\"{}\",\"{}\"\n", e.moved_ts, path);
  }
  return text;
}

std::expected<std::string, std::string> export_action_history_csv(const fs::path& data_dir) {
  const auto entries = list_delete_manifests(data_dir);
  const std::string text = history_csv_text(entries);
  const auto secs =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const fs::path file =
      downloads_dir() / fmt::format("Tidewright-action-history-{}.csv", secs < 0 ? 0 : secs);
  const auto fail = [&](int err) {
    return std::unexpected(fmt::format("write failed {}: {}", file.native(),
                                       std::error_code(err, std::generic_category()).message()));
  };
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  std::string_view rest = text;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return fail(err);
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (::close(fd) != 0) return fail(errno);
  ZLOG_INFO("action history exported: {} rows \u2192 {}", entries.size(), file.native());
  return file.native();
}

fs::path downloads_dir() {
  fs::path dir;
  if (auto xdg = data_dir::xdg_download_dir()) {
    dir = *xdg;
  } else {
    auto base = env("USERPROFILE");
    if (!base) base = env("HOME");
    if (!base) return ".";
    dir = fs::path(*base) / "Downloads";
  }
  // The page says the file went to Downloads: the folder is made when missing. A folder that
  // cannot be made shows as the export's own write failure.
  std::error_code ec;
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace zeph_core::action
