#include "action/history.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <fmt/format.h>

#include "action/export_file.h"
#include "action/manifest.h"
#include "action/restore_log.h"
#include "data_dir/xdg.h"
#include "dates/dates.h"
#include "log/facade.h"

namespace zeph_core::action {

namespace fs = std::filesystem;

namespace {
// The export is the body of the library command, which logs under its own name.
constexpr std::string_view kLogTarget = "zeph_app::commands::library";
constexpr std::string_view kPrefix = "delete-";
constexpr std::string_view kSuffix = ".json";

std::optional<std::string> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// A moment in milliseconds, for ordering moves and restores: a delete's start as its batch id
// carries it, else its stamp (the second's start for a move, its end for a restore, so that a
// restore within the second of a move counts as after it).
std::uint64_t stamp_ms(std::string_view stamp, std::uint64_t within_second) {
  const auto secs = dates::stamp_utc_secs(stamp);
  return secs && *secs >= 0 ? static_cast<std::uint64_t>(*secs) * 1000 + within_second : 0;
}

// Marks the moves that a restore undid. A restore puts back the newest trash item of its
// path, so each one undoes the latest move of that path before it that is not undone yet.
// `started` holds each entry's delete start, when known.
void mark_restored(std::vector<ActionHistoryEntry>& entries,
                   const std::vector<std::optional<std::uint64_t>>& started,
                   std::vector<RestoreNote> notes) {
  const auto moved_at = [&](std::size_t i) {
    return started[i].value_or(stamp_ms(entries[i].moved_ts, 0));
  };
  const auto restored_at = [](const RestoreNote& n) {
    return n.restored_ms.value_or(stamp_ms(n.restored_ts, 999));
  };
  std::unordered_map<std::string_view, std::vector<std::size_t>> moves_of;
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (!entries[i].status) moves_of[entries[i].path].push_back(i);
  std::stable_sort(notes.begin(), notes.end(), [&](const RestoreNote& a, const RestoreNote& b) {
    return restored_at(a) < restored_at(b);
  });
  for (const RestoreNote& note : notes) {
    const auto it = moves_of.find(note.path);
    if (it == moves_of.end()) continue;
    std::optional<std::size_t> undone;
    for (std::size_t i : it->second) {
      if (entries[i].status || moved_at(i) > restored_at(note)) continue;
      if (!undone || moved_at(i) >= moved_at(*undone)) undone = i;
    }
    if (undone) entries[*undone].status = "restored";
  }
}

}  // namespace

std::vector<ActionHistoryEntry> list_delete_manifests(const fs::path& data_dir) {
  std::vector<ActionHistoryEntry> entries;
  // Names first: a damaged manifest is renamed while the folder is read.
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(manifests_dir(data_dir), ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string name = it->path().filename().native();
    if (name.starts_with(kPrefix) && name.ends_with(kSuffix)) files.push_back(it->path());
  }
  std::vector<std::optional<std::uint64_t>> started;  // per entry
  for (const fs::path& file : files) {
    const std::string name = file.filename().native();
    const auto batch_ms = batch_started_ms(std::string_view(name).substr(
        kPrefix.size(), name.size() - kPrefix.size() - kSuffix.size()));
    auto text = read_manifest_file(file);
    if (!text) {
      if (text.error().problem == ManifestProblem::Damaged)
        set_aside_damaged_manifest(file, text.error().reason);
      else if (text.error().problem == ManifestProblem::Unavailable)
        ZLOG_WARN("delete manifest {} not read now: {}", file.native(), text.error().reason);
      continue;
    }
    auto rows = manifest_history_rows(*text);
    if (!rows) {
      set_aside_damaged_manifest(file, rows.error());
      continue;
    }
    for (auto& row : *rows) entries.push_back(std::move(row));
    started.resize(entries.size(), batch_ms);
  }
  mark_restored(entries, started, read_restore_notes(data_dir));
  for (auto& e : entries) e.moved_ts = dates::stamp_to_local(e.moved_ts);
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ActionHistoryEntry& a, const ActionHistoryEntry& b) {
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
