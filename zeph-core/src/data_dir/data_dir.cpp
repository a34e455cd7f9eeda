/*
 * Resolves the data directory on each call and builds the paths inside it from that result. The
 * override, guarded by a reader-writer lock, comes before the environment variables and the
 * relative fallback. Start-up should set it before paths are used, because paths handed out
 * earlier do not follow a later change.
 */
#include "data_dir/data_dir.h"

#include <cstdlib>
#include <mutex>
#include <shared_mutex>

#include "data_dir/xdg.h"

namespace zeph_core::data_dir {

namespace {

std::shared_mutex& override_lock() {
  static std::shared_mutex mu;
  return mu;
}
std::optional<std::filesystem::path>& override_slot() {
  static std::optional<std::filesystem::path> slot;
  return slot;
}

}  // namespace

std::optional<std::filesystem::path> data_dir_override() {
  std::shared_lock lock(override_lock());
  return override_slot();
}

std::optional<std::filesystem::path> set_data_dir_override(
    std::optional<std::filesystem::path> dir) {
  std::unique_lock lock(override_lock());
  // After the swap the parameter holds the previous override, which is what gets returned.
  std::swap(override_slot(), dir);
  return dir;
}

void init_data_dir_override() {
  // The shared lock is released before the setter asks for the exclusive one; holding both in one
  // thread would deadlock.
  if (data_dir_override()) return;
  if (auto dir = app_local_data_dir()) set_data_dir_override(std::move(dir));
}

std::filesystem::path data_dir() {
  if (auto dir = data_dir_override()) return *dir;
  // Defined but empty counts as set: the base is then an empty path, and logs_dir gives plain
  // "logs".
  if (const char* env = std::getenv("ZEPH_DATA_DIR")) return std::filesystem::path(env);
  if (const char* local = std::getenv("LOCALAPPDATA"))
    return std::filesystem::path(local) / "Tidewright";
  // Relative, like the settings fallback: a fixed shared path could be planted by another user.
  return "zeph-data";
}

std::filesystem::path hashes_dir() {
  return data_dir() / "cache" / "hashes";
}
std::filesystem::path meta_index_path() {
  return data_dir() / "cache" / "meta_index.json";
}
std::filesystem::path thumbs_dir() {
  return data_dir() / "cache" / "thumbs";
}
std::filesystem::path results_db_path() {
  return data_dir() / "cache" / "zeph.db";
}
std::filesystem::path geo_dir() {
  return data_dir() / "geo";
}
std::filesystem::path logs_dir() {
  return data_dir() / "logs";
}
std::filesystem::path inbox_dir() {
  return data_dir() / "inbox";
}
std::filesystem::path telemetry_log_path() {
  return data_dir() / "telemetry.jsonl";
}

}  // namespace zeph_core::data_dir
