// Union-find over hash-list positions and the final groups built from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "cache/values.h"
#include "config/pick_strategy.h"
#include "model/photo.h"
#include "model/scan_output.h"

namespace zeph_core::compare {

// One hashed photo: its photo index and dHash. Its place in the hash list is its node.
struct HashEntry {
  std::uint64_t photo = 0;
  std::uint64_t dhash = 0;
  friend bool operator==(const HashEntry&, const HashEntry&) = default;
};

class SignatureMap;
class PictureConfirm;

// Photo index -> pHash / mean and quadrant colours; absent for photos that were not hashed.
using PhashMap = std::vector<std::optional<std::uint64_t>>;
using ColourMap = std::vector<std::optional<cache::AvgColors>>;

// (stage, done, total, extra).
using ProgressFn =
    std::function<void(std::string_view, std::uint64_t, std::uint64_t, std::uint64_t)>;

// The keep strategies' ordering and QualityAI explanation, supplied by the quality code.
struct StrategyHooks {
  std::function<void(std::span<const model::PhotoFile>, std::vector<std::size_t>&,
                     config::PickStrategy)>
      order_group;
  std::function<std::optional<model::BestPickDetails>(std::span<const model::PhotoFile>,
                                                      std::size_t)>
      quality_ai_details;
  // Optional: computes, ahead and in parallel, what order_group will need for all these
  // members, so that ordering the groups one by one only reads it back.
  std::function<void(std::span<const model::PhotoFile>, std::span<const std::size_t>,
                     config::PickStrategy)>
      prefetch;
};

// Root of a node; every node on the way is pointed straight at the root.
std::uint64_t find_root(std::vector<std::uint64_t>& parents, std::uint64_t node) noexcept;

// Pick modes besides the eight strategies (0 to 7).
inline constexpr std::uint8_t kPickBySize = 8;
inline constexpr std::uint8_t kPickByIndex = 9;

struct UnionInput {
  std::span<const model::PhotoFile> photos;
  std::span<const HashEntry> hashes;
  const PhashMap* phashes = nullptr;
  std::vector<std::uint64_t>* parents = nullptr;  // written by path compression
  std::uint8_t pick_mode = kPickByIndex;
  std::uint32_t auto_mark_distance = 0;
  std::vector<model::PhaseTiming>* profiling = nullptr;
  const ProgressFn* progress = nullptr;
  std::uint64_t total = 0;
  const StrategyHooks* hooks = nullptr;      // needed for modes 0 to 7
  const ColourMap* colours = nullptr;        // none: colours veto nothing
  const SignatureMap* signatures = nullptr;  // none: flat pictures are never verified copies
  // The dHash distance the user's similarity threshold allows (the default threshold's 10).
  std::uint32_t max_distance = 10;
  // None: the hashes alone verify detailed pairs. One that guesses is settled and the lists
  // that took a guess are grouped again, until a pass takes none.
  PictureConfirm* pictures = nullptr;
};

// The final similarity groups of a union-find, largest reclaimable bytes first. The buckets
// only propose: each group is made around the photo its keep order puts first, and holds only
// members verified against that photo.
std::vector<model::SimilarityGroup> groups_from_union(const UnionInput& in);

}  // namespace zeph_core::compare
