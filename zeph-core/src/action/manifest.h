// Delete manifests on disk: their text, their safe writing, and the rows the history
// reads back from them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "action/records.h"

namespace zeph_core::action {

// Builds one delete's manifest while its files are handled, so that rewriting it during a
// long delete costs only the writing, not rebuilding every entry again. The text is pretty
// JSON: keys in ascending byte order, two spaces per level, no newline after the last brace;
// members `batch_id`, `created_ts`, `deleted` (objects of `batch_id`, `moved_ts`, `path`,
// `size_bytes`), `failed`, `schema` (1).
class ManifestBuilder {
 public:
  explicit ManifestBuilder(std::string_view batch_id);
  ~ManifestBuilder();
  ManifestBuilder(const ManifestBuilder&) = delete;
  ManifestBuilder& operator=(const ManifestBuilder&) = delete;

  void add_moved(std::string_view path, std::uint64_t size_bytes);
  void add_failed(std::string_view path);
  std::size_t moved_count() const;

  // The manifest text with `stamp` as `created_ts` and as every entry's `moved_ts`.
  std::string text(std::string_view stamp);

 private:
  struct Doc;
  std::unique_ptr<Doc> doc_;
};

// The manifests folder under a data directory.
std::filesystem::path manifests_dir(const std::filesystem::path& data_dir);

// Writes "delete-<batch id>.json" in the manifests folder through a temporary name, fsync
// and rename, so a reader never sees it half-written. Failures are logged at WARN only.
void write_manifest_file(const std::filesystem::path& data_dir, std::string_view batch_id,
                         std::string_view text);

// What the history reads of one manifest: each `deleted` element with a string `path`,
// its `moved_ts` (else the top-level `created_ts`, else ""), stamps as stored. None when
// the text does not parse or `deleted` is not an array.
std::optional<std::vector<ActionHistoryEntry>> manifest_history_rows(std::string_view text);

}  // namespace zeph_core::action
