// Which group member keeps the picture best, before any strategy looks at it. The keep scores
// are measured on the 256-pixel analysis image, where a downscaled copy looks as sharp as its
// original and JPEG artefacts, watermarks and edits read as extra sharpness; so every keep
// order first ranks members by pixel count, and among copies of one capture at one size keeps
// the earliest file (the original). Only members of different captures (a burst's frames,
// similar shots) are left to the strategy.
//
//   auto facts = member_facts(photos, members);
//   KeepPlan plan(facts, /*identical=*/false);
//   auto order = plan.order(strategy_before);   // positions into members, best first
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cache/values.h"
#include "model/photo.h"

namespace zeph_core::quality {

// The reason a group's pick gives when its kept photo is the earliest of several copies.
inline constexpr std::string_view kEarliestCopyReason = "original: earliest copy";

// What the keep order knows of one member.
struct KeepFacts {
  std::uint64_t size = 0;                  // file bytes
  cache::PixelSize pixels;                 // from the header, as displayed; may be unknown
  std::int64_t modified_secs = 0;          // the file's modification time
  std::optional<std::int64_t> captured;    // capture time in seconds; none when absent
  std::optional<std::string> sub_seconds;  // significant digits of SubSecTimeOriginal
  std::optional<std::string> blake3;       // content hash, when known
  std::uint64_t scan_order = 0;            // the last tie-break between copies: lower first
};

// A member with fewer pixels than the level's largest by more than this share of it ranks on
// a level below (resizes round, so copies of one size differ by a few pixels).
inline constexpr std::uint64_t kPixelTolerancePercent = 3;

// floor(log2(largest / value)) for 0 < value <= largest, in integers; 64 for a value of 0 below
// a positive largest, 0 when largest is 0.
std::uint32_t halvings(std::uint64_t largest, std::uint64_t value) noexcept;

// The pixel level of each member, 0 the best: level 0 holds every member within the tolerance
// of the group's most pixels, level 1 those within it of the most pixels below level 0, and so
// on. Members of unknown size are on level 0.
std::vector<std::uint32_t> pixel_levels(std::span<const KeepFacts> members);

// Whether two members on one pixel level are copies of one capture: the same bytes; else, with
// both sizes known, no capture time on either, or equal capture times with equal sub-seconds
// on both, or equal capture seconds without sub-seconds on either and modification times more
// than 10 s apart (a burst writes its frames within a second or two, a copy is made later).
bool one_capture(const KeepFacts& a, const KeepFacts& b) noexcept;

// Whether `a` is the earlier file of two copies of one capture: the older modification time,
// then the larger file among re-saves of one size and format (`a_bytes` and `b_bytes` are
// their byte tiers, see byte_tiers), then the lower scan order.
bool earlier_copy(const KeepFacts& a, std::uint32_t a_bytes, const KeepFacts& b,
                  std::uint32_t b_bytes) noexcept;

// Per member: floor(log2(largest file of its picture size and format / its file)); 0 for
// members of unknown size.
std::vector<std::uint32_t> byte_tiers(std::span<const KeepFacts> members);

// The keep order's constraints over one group: pixel levels, and which copies of one capture
// must follow which.
class KeepPlan {
 public:
  // `identical`: the members are byte copies of one file (an exact group): one level, one
  // capture, the earlier file by modification time alone (equal times leave the choice to the
  // strategy).
  KeepPlan(std::span<const KeepFacts> members, bool identical);

  // Positions 0..n-1 best first: level by level, each member after the earlier copies of its
  // capture, otherwise by `before`, which must be a strict total order of positions.
  std::vector<std::size_t> order(const std::function<bool(std::size_t, std::size_t)>& before) const;

  // Per member: whether it may be kept first, that is it lies on the best level and no earlier
  // copy of its capture is among the members.
  std::vector<bool> may_lead() const;

  // Whether the member has a copy of its capture on its level among the members, so that if
  // it is kept, it is kept as the earliest copy.
  bool has_copy(std::size_t i) const { return has_copy_[i]; }

 private:
  std::vector<std::uint32_t> level_;
  std::vector<std::vector<std::size_t>> later_;  // copies each member must precede
  std::vector<std::uint32_t> earlier_count_;     // how many members must precede each
  std::vector<bool> has_copy_;
};

// The picture size of the file from the hash cache, or read from its header and stored there
// (an unreadable header is stored as unknown, so the file is not opened for it again). Unknown
// when the file cannot be opened.
cache::PixelSize cached_pixel_size(const std::filesystem::path& path);

// The significant digits of the file's SubSecTimeOriginal; nothing when it has none or cannot
// be read.
std::optional<std::string> read_sub_seconds(const std::filesystem::path& path);

// The facts of photos[members[i]] (scan order: the photo index): size, times and content hash
// from the records, picture sizes from the cache, and sub-seconds read from the file for the
// members whose capture second another member on their level shares (the only ones they can
// decide for). `identical` (an exact group) reads neither picture sizes nor sub-seconds.
std::vector<KeepFacts> member_facts(std::span<const model::PhotoFile> photos,
                                    std::span<const std::size_t> members, bool identical = false);

// member_facts of every photo of the list, in list order.
std::vector<KeepFacts> photo_facts(std::span<const model::PhotoFile> photos,
                                   bool identical = false);

}  // namespace zeph_core::quality
