// Delete manifests on disk: their text, their safe writing, and the rows the history
// reads back from them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "action/records.h"
#include "action/trash.h"
#include "json/codec.h"

namespace zeph_core::action {

// The record of one delete, "delete-<batch id>.json" in the data directory's manifests.
struct DeleteManifest {
  std::string batch_id;
  std::string created_ts;  // UTC file-name stamp
  // One object per moved file: batch_id, moved_ts (= created_ts), path, size_bytes, and the
  // trash item it became when known (trash_file, trash_file_id, trash_deleted_s; readers
  // that do not know these keys pass over them).
  std::vector<json::Value> deleted;
  std::vector<std::string> failed;
  // Files an interrupted delete had announced that were then neither in place nor in the
  // trash. Written only when there are some; older readers pass over the key.
  std::optional<std::vector<std::string>> missing;
  std::uint64_t schema = 1;
};

constexpr auto json_record(json::Tag<DeleteManifest>) {
  return json::record<DeleteManifest>("DeleteManifest", 5,
                                      json::required("batch_id", &DeleteManifest::batch_id),
                                      json::required("created_ts", &DeleteManifest::created_ts),
                                      json::required("deleted", &DeleteManifest::deleted),
                                      json::required("failed", &DeleteManifest::failed),
                                      json::omittable("missing", &DeleteManifest::missing),
                                      json::required("schema", &DeleteManifest::schema));
}

// A file moved to the trash by one delete, and the item the move made when it is known.
struct MovedFile {
  std::string path;
  std::uint64_t size_bytes = 0;
  std::optional<TrashItem> trashed = std::nullopt;
};

// Adds the keys that name a trash item ("trash_file", and "trash_file_id" and
// "trash_deleted_s" when known) to an object.
void set_trash_item_keys(json::Value& object, const TrashItem& item);

// The trash item an object's keys name, with `original` as its former place; none when the
// object names none.
std::optional<TrashItem> trash_item_of(const json::Value& object, std::string_view original);

// Appends one object per moved file, in order, with its keys already sorted: "batch_id",
// "moved_ts" (the same stamp for all), "path", "size_bytes", then the trash item's keys.
void build_manifest_deleted_entries(std::span<const MovedFile> moved, std::string_view moved_ts,
                                    std::string_view batch_id, std::vector<json::Value>& out);

// The manifest as pretty JSON: keys in ascending byte order, two spaces per level, no
// newline after the last brace.
std::string manifest_text(const DeleteManifest& manifest);

// Collects one delete's manifest while its files are handled; it can be written any
// number of times.
class ManifestBuilder {
 public:
  explicit ManifestBuilder(std::string_view batch_id);

  void add_moved(std::string_view path, std::uint64_t size_bytes,
                 std::optional<TrashItem> trashed = std::nullopt);
  void add_failed(std::string_view path);
  void add_missing(std::string_view path);
  std::size_t moved_count() const;

  // The manifest text with `stamp` as `created_ts` and as every entry's `moved_ts`.
  std::string text(std::string_view stamp);

 private:
  DeleteManifest manifest_;
  std::vector<MovedFile> moved_;
};

// When the delete began, in milliseconds since 1970, as its batch id (the delete operation's id,
// "delete-<ms>-<n>") carries it; nothing for an id of another form.
std::optional<std::uint64_t> batch_started_ms(std::string_view batch_id);

// The manifests folder under a data directory.
std::filesystem::path manifests_dir(const std::filesystem::path& data_dir);

// Writes "delete-<batch id>.json" in the manifests folder through a temporary name, fsync
// and rename, so a reader never sees it half-written. Failures are logged at WARN; false
// then.
bool write_manifest_file(const std::filesystem::path& data_dir, std::string_view batch_id,
                         std::string_view text);

// What the history reads of one manifest: each `deleted` element with a string `path`,
// its `moved_ts` (else the top-level `created_ts`, else ""), stamps as stored; then each
// string of `missing` with the status "missing" and the top-level stamp. Why the text is no
// manifest when it does not parse or `deleted` is not an array.
std::expected<std::vector<ActionHistoryEntry>, std::string> manifest_history_rows(
    std::string_view text);

// One move as a manifest records it: the history's row and the trash item it became.
struct ManifestMove {
  ActionHistoryEntry row;
  std::optional<TrashItem> trashed;
};

// manifest_history_rows, with each moved file's trash item when the manifest names it.
std::expected<std::vector<ManifestMove>, std::string> manifest_moves(std::string_view text);

// Why a manifest file could not be read.
enum class ManifestProblem {
  Absent,       // no such file
  Unavailable,  // the system could not read it now (out of descriptors or memory): try later
  Damaged,      // not a readable file: a folder, a link, a device, unreadable bytes
};
struct ManifestReadError {
  ManifestProblem problem;
  std::string reason;
};

// A manifest file's text, read without following a link or waiting on a device.
std::expected<std::string, ManifestReadError> read_manifest_file(const std::filesystem::path& file);

// Renames a damaged manifest aside ("<name>.damaged-…", files/set_aside.h), out of the
// history's way, with a WARN naming it and why.
void set_aside_damaged_manifest(const std::filesystem::path& file, std::string_view why);

}  // namespace zeph_core::action
