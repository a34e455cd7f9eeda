// How much of a folder the hash cache already knows: the answer behind the page's
// "cold / partial / warm" badge before a scan.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zeph_core::cache {

struct ScanCostEstimate {
  std::uint64_t total_files = 0;
  std::uint64_t cached_files = 0;
  std::string mode;  // "cold", "partial" or "warm"; empty only when the work itself failed

  friend bool operator==(const ScanCostEstimate&, const ScanCostEstimate&) = default;
};

// Files looked up at most; the walk stops at the next supported file.
inline constexpr std::uint64_t ESTIMATE_LOOKUP_CAP = 5000;

// Walks the folder (not entering linked folders) and asks the hash cache, for every file
// with one of the default extensions, whether it holds its dHash. Never fails: an unreadable
// folder, or no hash-cache folder set, answers 0, 0, "cold".
ScanCostEstimate estimate_cache_warmth(std::string_view folder);

}  // namespace zeph_core::cache
