// How much of a folder the hash cache already knows: the answer behind the page's
// "cold / partial / warm" badge before a scan.
#pragma once

#include <cstdint>
#include <string_view>

#include "model/replies.h"

namespace zeph_core::cache {

using model::ScanCostEstimate;

// Files looked up at most; the walk stops at the next supported file.
inline constexpr std::uint64_t ESTIMATE_LOOKUP_CAP = 5000;

// Walks the folder (not entering linked folders) and asks the hash cache, for every file
// with one of the default extensions, whether it holds its dHash. Never fails: an unreadable
// folder, or no hash-cache folder set, answers 0, 0, "cold".
ScanCostEstimate estimate_cache_warmth(std::string_view folder);

}  // namespace zeph_core::cache
