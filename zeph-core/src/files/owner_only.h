// Keeping the data folder to its owner: it holds the user's photo paths (databases, logs,
// manifests), which other users of the machine must not read.
#pragma once

#include <cstddef>
#include <filesystem>

namespace zeph_core::files {

struct Tightened {
  std::size_t folders = 0;
  std::size_t files = 0;
};

// Takes group and other access away from `root`, every folder below it, and every file below
// it except those inside `skip_files_in` (a folder of many files that are made private as they
// are written). Links are never followed; entries of other owners are left alone. Counts what
// it changed; never fails.
Tightened restrict_to_owner(const std::filesystem::path& root,
                            const std::filesystem::path& skip_files_in = {});

}  // namespace zeph_core::files
