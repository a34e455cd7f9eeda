// Which group member keeps the picture best, before any strategy looks at it. The keep scores
// are measured on the 256-pixel analysis image, where a downscaled copy looks as sharp as its
// original and JPEG artefacts, watermarks and edits read as extra sharpness; so every keep
// order first ranks members by pixel count, and among copies of one photo at one size keeps
// the original: the file that still carries the camera's metadata, then the one of higher
// fidelity (a file never saved again from another member's pixels or marked by an editor,
// then JPEG quality, then the larger of re-saves), then the one written first. A picture
// counts the pixels of its own box, and an enlargement no more than the member it was
// enlarged from. Only
// members of different captures (a burst's frames, similar shots) are left to the strategy.
//
//   auto facts = member_facts(photos, members);
//   KeepPlan plan(facts, /*identical=*/false);
//   auto order = plan.order(strategy_before);   // positions into members, best first
#pragma once

#include <compare>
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
#include "hash/cached_hashes.h"
#include "model/photo.h"

namespace zeph_core::quality {

// The reason a group's pick gives when its kept photo was written before its copies.
inline constexpr std::string_view kEarliestCopyReason = "original: earliest copy";

// What the keep order knows of one member. The facts read from the file (sub-seconds, camera
// names, JPEG quality, hashes) are read only for members where they can decide.
struct KeepFacts {
  std::uint64_t size = 0;                     // file bytes
  cache::PixelSize pixels;                    // from the header, as displayed; may be unknown
  std::int64_t modified_secs = 0;             // the file's modification time
  std::uint32_t modified_nanos = 0;           // and the fraction of its second
  std::optional<std::int64_t> captured;       // capture time in seconds; none when absent
  std::optional<std::string> sub_seconds;     // significant digits of SubSecTimeOriginal
  bool names_camera = false;                  // EXIF Make or Model
  bool edit_marked = false;                   // an editor's Software tag, a later DateTime
  std::optional<std::uint32_t> jpeg_quality;  // estimated from the quantisation table
  // Saved again from the pixels of a member of lower JPEG quality (its coefficients keep that
  // member's quantisation).
  bool resaved = false;
  // The pixels the picture itself holds, when fewer than its canvas: the box inside a frame,
  // or for an enlargement just below the member it was enlarged from.
  std::optional<std::uint64_t> picture_pixels;
  std::optional<hash::FileHashes> hashes;  // for the grouping's strict near-copy test
  std::optional<std::string> blake3;       // content hash, when known
  bool marked_copy = false;      // the file name marks a copy ("x_copy.jpg", "x (1).jpg", ...)
  std::uint64_t scan_order = 0;  // the last tie-break between copies: lower first
};

// A member with fewer pixels than the level's largest by more than this share of it ranks on
// a level below (resizes round, so copies of one size differ by a few pixels).
inline constexpr std::uint64_t kPixelTolerancePercent = 3;

// floor(log2(largest / value)) for 0 < value <= largest, in integers; 64 for a value of 0 below
// a positive largest, 0 when largest is 0.
std::uint32_t halvings(std::uint64_t largest, std::uint64_t value) noexcept;

// The pixel level of each member, 0 the best, by the pixels of its picture (picture_pixels
// when known, else its size): level 0 holds every member within the tolerance of the group's
// most pixels, level 1 those within it of the most pixels below level 0, and so
// on. Members of unknown size are on level 0.
std::vector<std::uint32_t> pixel_levels(std::span<const KeepFacts> members);

// Whether two members on one pixel level are copies of one photo: the same bytes; else, with
// both sizes known: no capture time on either; or a capture time on one only (a copy that lost
// the camera's metadata: every member of a group is verified against its kept photo, so it is
// a copy or a frame of one burst, and a burst's frames carry their capture times); or equal
// capture times, where sub-seconds on both
// must be equal (different ones are a burst's frames), and otherwise near copies are copies
// whenever they were written, and others only when written more than 10 s apart without
// sub-seconds on either (a burst writes its frames within a second or two).
bool one_capture(const KeepFacts& a, const KeepFacts& b);

// Per member: floor(log2(largest file of its picture size and format / its file)), where
// re-saves and editors' exports set no largest; 0 for members of unknown size.
std::vector<std::uint32_t> byte_tiers(std::span<const KeepFacts> members);

// When a file was written, and at one time, whether its name marks it as the copy: the order
// of byte copies of one file, older first.
struct FileAge {
  std::int64_t secs = 0;
  std::uint32_t nanos = 0;
  bool marked_copy = false;
  friend auto operator<=>(const FileAge&, const FileAge&) = default;
};
FileAge file_age(const KeepFacts& m) noexcept;
FileAge file_age(const model::PhotoFile& photo) noexcept;

// The keep order's constraints over one group: pixel levels, and which copies of one photo
// must follow which. Memory and time grow with the members and their copy relations, never
// with the square of a class of copies.
class KeepPlan {
 public:
  // `identical`: the members are byte copies of one file (an exact group): one level, one
  // photo, ordered by file_age; members of one age are left to the strategy.
  KeepPlan(std::span<const KeepFacts> members, bool identical);

  // Positions 0..n-1 best first: level by level, each member after the copies that rank
  // before it, otherwise by `before`, which must be a strict total order of positions.
  std::vector<std::size_t> order(const std::function<bool(std::size_t, std::size_t)>& before) const;

  // Per member: whether it may be kept first, that is it lies on the best level and no copy
  // that ranks before it is among the members.
  std::vector<bool> may_lead() const;

  // Whether the member, kept before its copies, is also the one written first: a copy of it
  // was written later and none earlier. (Where the times are equal, or an older copy lost to
  // it, its age did not decide.)
  bool earliest_copy(std::size_t i) const { return copy_later_[i] && !copy_earlier_[i]; }

 private:
  void chain(std::span<const std::size_t> ranked);  // each member before the next
  void precede(std::size_t a, std::size_t b);
  bool written_before(std::size_t a, std::size_t b) const;
  void note_copies(std::size_t a, std::size_t b);        // two copies of one photo
  void note_class(std::span<const std::size_t> copies);  // pairwise copies of one photo

  bool identical_;
  std::vector<std::uint32_t> level_;
  std::vector<FileAge> age_;                     // the order of byte copies
  std::vector<std::vector<std::size_t>> later_;  // copies each member must precede
  std::vector<std::uint32_t> earlier_count_;     // how many members must precede each
  std::vector<bool> copy_earlier_, copy_later_;  // a copy written before / after it
};

// The picture size of the file from the hash cache, or read from its header and stored there
// (an unreadable header is stored as unknown, so the file is not opened for it again). Unknown
// when the file cannot be opened.
cache::PixelSize cached_pixel_size(const std::filesystem::path& path);

// What the file's EXIF block says of its camera: the significant digits of its
// SubSecTimeOriginal, and whether it names the camera.
struct CameraFacts {
  std::optional<std::string> sub_seconds;
  bool names_camera = false;
  bool edit_marked = false;
};
CameraFacts read_camera_facts(const std::filesystem::path& path);

// The facts of photos[members[i]] (scan order: the photo index): size, times, content hash and
// the name's copy mark from the records, picture sizes from the cache, and from the files what
// can decide between members on one level: sub-seconds and camera names where they share a
// capture second, JPEG qualities where a JPEG of the same size stands beside them, and hashes
// where a near copy may decide. `identical` (an exact group) reads nothing.
std::vector<KeepFacts> member_facts(std::span<const model::PhotoFile> photos,
                                    std::span<const std::size_t> members, bool identical = false);

// member_facts of every photo of the list, in list order.
std::vector<KeepFacts> photo_facts(std::span<const model::PhotoFile> photos,
                                   bool identical = false);

}  // namespace zeph_core::quality
