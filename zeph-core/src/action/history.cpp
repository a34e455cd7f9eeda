/*
 * Turns the recorded moves into the history list and its CSV export. `export_action_history_csv`
 * lists the entries, formats them and writes the text as a new file in the folder `downloads_dir`
 * picks. Nothing is cached, so each export reads the records again.
 */
#include "action/history.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "action/export_file.h"
#include "action/moves.h"
#include "data_dir/xdg.h"
#include "dates/dates.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {
// The export is the body of the library command, which logs under its own name.
constexpr std::string_view kLogTarget = "zeph_app::commands::library";

// Copies the value, since the pointer from `getenv` may not survive a later change of the
// environment.
std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

}  // namespace

std::vector<ActionHistoryEntry> list_delete_manifests(const fs::path& data_dir) {
  std::vector<ActionHistoryEntry> entries;
  for (auto& move : recorded_moves(data_dir)) entries.push_back(std::move(move.row));
  // Converted before sorting, so the order matches the local stamps shown.
  for (auto& e : entries) e.moved_ts = dates::stamp_to_local(e.moved_ts);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ActionHistoryEntry& a, const ActionHistoryEntry& b) {
                     // Stamps like "20240101-100000" have a fixed width, so comparing text
                     // compares time. An empty stamp comes last.
                     if (a.moved_ts != b.moved_ts) return a.moved_ts > b.moved_ts;
                     return a.path < b.path;
                   });
  return entries;
}

std::string history_csv_text(std::span<const ActionHistoryEntry> entries) {
  std::string text = "moved_at,path,status\n";
  for (const auto& e : entries) {
    std::string path;
    path.reserve(e.path.size());
    for (char c : e.path) {
      // A quote inside a quoted CSV field is written twice: `a"b` becomes `a""b`.
      if (c == '"') path += '"';
      path += c;
    }
    fmt::format_to(std::back_inserter(text), "\"{}\",\"{}\",\"{}\"\n", e.moved_ts, path,
                   e.status.value_or("moved"));
  }
  return text;
}

std::expected<std::string, std::string> export_action_history_csv(const fs::path& data_dir) {
  const auto entries = list_delete_manifests(data_dir);
  const auto secs =
      std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A clock set before 1970 gives a negative count; 0 then keeps a minus sign out of the name.
  auto file = write_export_file(
      downloads_dir(), fmt::format("Tidewright-action-history-{}.csv", secs < 0 ? 0 : secs),
      history_csv_text(entries));
  if (!file) return std::unexpected(std::move(file.error()));
  ZLOG_INFO("action history exported: {} rows \u2192 {}", entries.size(), file->native());
  return file->native();
}

fs::path downloads_dir() {
  fs::path dir;
  if (auto xdg = data_dir::xdg_download_dir()) {
    dir = *xdg;
  } else {
    auto base = env("USERPROFILE");
    if (!base) base = env("HOME");
    // Returned at once: there is no folder to make.
    if (!base) return ".";
    dir = fs::path(*base) / "Downloads";
  }
  // The page says the file went to Downloads: the folder is made when missing. A folder that
  // cannot be made shows as the export's own write failure.
  std::error_code ec;
  // The overload with `ec` does not throw, and the error is left for the write that follows to
  // report.
  fs::create_directories(dir, ec);
  return dir;
}

}  // namespace zeph_core::action
