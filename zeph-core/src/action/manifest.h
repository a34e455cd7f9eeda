// Delete manifests on disk: their text, their safe writing, and the rows the history
// reads back from them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "action/records.h"

namespace zeph_core::action {

// The manifest as pretty JSON: keys in ascending byte order, two spaces per level, no
// newline after the last brace.
std::string manifest_text(const DeleteManifest& manifest);

// The manifests folder under a data directory.
std::filesystem::path manifests_dir(const std::filesystem::path& data_dir);

// Writes "delete-<batch id>.json" in the manifests folder through a temporary name, fsync
// and rename, so a reader never sees it half-written. Failures are logged at WARN only.
void write_manifest_file(const std::filesystem::path& data_dir, const DeleteManifest& manifest);

// What the history reads of one manifest: each `deleted` element with a string `path`,
// its `moved_ts` (else the top-level `created_ts`, else ""), stamps as stored. None when
// the text does not parse or `deleted` is not an array.
std::optional<std::vector<ActionHistoryEntry>> manifest_history_rows(std::string_view text);

}  // namespace zeph_core::action
