// Whether a larger member's picture is an enlargement: a screenshot shows a photo inside a
// frame (bars, borders, a window) and often scaled up to fill the screen; an upscale has
// more pixels and no more detail. Neither is better than the photo it was made from, so the
// keep order counts a picture's own box, not its canvas, and a picture whose box carries no
// detail beyond a smaller member's resolution as no larger than that member.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "decode/analysis.h"

namespace zeph_core::quality {

// A picture's box within its canvas, in pixels of the canvas.
struct PictureBox {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
  std::uint64_t pixels() const { return std::uint64_t{width} * height; }
};

// The box of a gray picture (row-major, `width` x `height`): the canvas without the rows and
// columns at its edges whose pixels are near-uniform (95 % within 10 levels of the line's
// median). The whole canvas when trimming would leave less than a tenth of a side.
PictureBox picture_box(std::span<const std::uint8_t> gray, std::uint32_t width,
                       std::uint32_t height);

// What the comparison of a larger picture with a smaller one found, both as seen.
struct EnlargementLook {
  // The larger picture's box, scaled to its full size.
  std::uint64_t box_pixels = 0;
  // The smaller's box at its full size.
  std::uint64_t smaller_box_pixels = 0;
  // What the larger box holds beyond the smaller enlarged to its size (mean square), as a
  // share of the detail the smaller carries in its own top band of that width: a picture of
  // its own resolution holds about as much again, an enlargement little more than the
  // difference of two interpolations. Absent when the box is not larger than the smaller's
  // by a tenth.
  std::optional<double> detail_ratio;
};

// A larger detail share than this is a picture of its own resolution. Measured on generated
// photos: bilinear enlargements saved at quality 92 read 0.19 (2x) to 0.40 (1.5x), genuine
// originals beside their half-size copies 0.58 and up (flat pictures the lowest), detailed
// ones above 1.
inline constexpr double kEnlargedDetailRatio = 0.45;

// Below this many bits a pixel a JPEG's decode is spent on its pixels more than on reading
// its data, which every read repeats (bench/enlargement_decodes: below 0.3 bits the small
// decode and the windows cost 80 % of a whole decode, from 0.3 to 0.8 as much, above 130 %).
inline constexpr double kWindowedBitsPerPixel = 0.3;

// Below this correlation of their fine detail, a smaller picture stretched over a larger one
// does not line up with it. Measured on generated photos, both as their analysis rasters:
// enlargements, resizes, re-saves and conversions 0.99 and up, a copy with a large watermark
// 0.47; a 90 % crop beside the picture it was cut from 0.29 at most, an 80 % crop 0.11.
inline constexpr double kLinedUpDetail = 0.4;

// Whether two pictures plainly do not line up, judged on small grey pictures of them (the
// analysis rasters of the whole pictures): neither shows a frame there, both carry fine
// detail, and that of the smaller stretched over the larger correlates with the larger's below
// kLinedUpDetail. An enlargement lines up with the picture it was made from, so the larger of
// such a pair is none of the smaller (a crop, another framing), and a look at full size would
// find its box to be its canvas: the pair needs no decode.
bool pictures_apart(const decode::AnalysisImage& larger, const decode::AnalysisImage& smaller);

// pictures_apart of two files, on the analysis rasters of their whole pictures that this
// process still holds from its scan, or where it holds one, a small decode of the other when
// that costs little (a JPEG, DCT-scaled, its luma alone) beside the look it may save. False
// when neither raster is held, or the other cannot be had cheaply.
bool files_apart(const std::string& larger, const std::string& smaller);

// A file and its picture size as seen.
struct SeenFile {
  std::filesystem::path path;
  std::uint32_t width = 0, height = 0;
};

// The pictures one group's looks decoded, so that a member looked at beside several others
// is decoded once. Looks on several threads may share it.
class SeenPictures {
 public:
  // JPEGs of fewer bits a pixel than `light_below` are read in windows where they can be.
  explicit SeenPictures(double light_below = kWindowedBitsPerPixel);
  ~SeenPictures();
  SeenPictures(const SeenPictures&) = delete;
  SeenPictures& operator=(const SeenPictures&) = delete;
  // How many decodes (whole pictures, small ones, windows) the looks made.
  std::size_t decodes() const;
  // Lets go of what was decoded of the file; no look may be reading it.
  void forget(const std::filesystem::path& path);
  struct Held;

 private:
  friend std::optional<EnlargementLook> look_for_enlargement(const SeenFile&, const SeenFile&,
                                                             SeenPictures&);
  std::unique_ptr<Held> held_;
};

// Looks at both files as seen: the smaller at its own size (at most 4096 pixels a side), the
// larger at the same scale, compared in a window of at most 512 pixels a side of the
// smaller in the middle of both boxes. A JPEG seen at full size whose data is light (below
// 0.3 bits a pixel, where the transform of its pixels costs more than the read of its data)
// and that shows no frame on a decode at an eighth of its sides is read only in those
// windows at full size. Nothing when either cannot be decoded.
std::optional<EnlargementLook> look_for_enlargement(const SeenFile& larger,
                                                    const SeenFile& smaller);

// The same, reading the pictures `seen` holds and keeping there those it decodes.
std::optional<EnlargementLook> look_for_enlargement(const SeenFile& larger, const SeenFile& smaller,
                                                    SeenPictures& seen);

// One look a group's keep order asks for.
struct LookPair {
  SeenFile larger, smaller;
};

// The looks of one group, across the data pool, each file decoded once for all of them and let
// go after the last that reads it. A pair whose files are apart (files_apart) is answered
// without a look at full size: the larger's box is its canvas, and there is no detail ratio.
std::vector<std::optional<EnlargementLook>> look_for_enlargements(std::span<const LookPair> pairs);

}  // namespace zeph_core::quality
