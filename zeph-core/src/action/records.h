// The records of the file actions: the reply of a delete, one row of the action history,
// and the delete manifest that links the two.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeph_core::action {

// Reply of a delete: files moved, and the paths that failed (request order, as sent).
struct DeleteResult {
  std::uint64_t deleted = 0;
  std::vector<std::string> failed;

  bool operator==(const DeleteResult&) const = default;
};

// One moved file as the history shows it: the move's local-time stamp and the path.
struct ActionHistoryEntry {
  std::string moved_ts;
  std::string path;

  bool operator==(const ActionHistoryEntry&) const = default;
};

// One moved file in a delete manifest.
struct ManifestEntry {
  std::string batch_id;
  std::string moved_ts;  // UTC file-name stamp
  std::string path;      // exactly as passed to the delete
  std::uint64_t size_bytes = 0;
};

// The record of one delete, "delete-<batch id>.json" in the data directory's manifests.
struct DeleteManifest {
  std::string batch_id;
  std::string created_ts;  // UTC file-name stamp
  std::vector<ManifestEntry> deleted;
  std::vector<std::string> failed;
  std::uint64_t schema = 1;
};

}  // namespace zeph_core::action
