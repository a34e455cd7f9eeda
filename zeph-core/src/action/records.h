// The records of the file actions: the reply of a delete and one row of the action history.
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

}  // namespace zeph_core::action
