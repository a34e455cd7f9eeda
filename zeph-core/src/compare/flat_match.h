// Whether two flat pictures show one picture, by laying them on each other. Flat pictures
// (large plain areas: skies, gradients, shapes on plain ground) have too few key points for
// the detailed look, and their hashes and 16 x 16 grey signatures meet those of unrelated
// pictures whose few shapes fall alike. Their colours tell them apart: both pictures are
// shrunk to one small colour picture of kFlatSide x kFlatSide (whatever their shape, as the
// signature is), and compared channel by channel, over the whole and block by block. A copy
// (resized, re-saved, converted) differs by a few levels at the edges of its shapes; another
// picture differs by tens of levels wherever a shape lies elsewhere or has another colour.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "compare/picture_match.h"

namespace zeph_core::compare {

// Side of the small colour picture, and of the blocks it is compared in (8 x 8 blocks).
inline constexpr std::uint32_t kFlatSide = 64;
inline constexpr std::uint32_t kFlatBlockSide = 8;
// The mean colour sum (|dR| + |dG| + |dB|, after the pictures' mean colours are laid on each
// other) a copy stays within over the whole picture, and over its worst block. Copies (half
// size, 200-pixel thumbnails, re-saves at quality 40 and 50, PNG beside a JPEG of quality 90)
// reach 5 and 16.3 at most; flat pictures whose hashes and signatures meet by chance 11.9 and
// 96 at least, and a shape of another hue of the same grey about 100 in its block.
inline constexpr float kFlatSameMean = 8.0f;
inline constexpr float kFlatSameBlock = 40.0f;

// A picture shrunk to kFlatSide x kFlatSide, 8-bit RGB, row-major. Empty: not read.
struct FlatPicture {
  std::vector<std::uint8_t> rgb;
  bool empty() const noexcept { return rgb.empty(); }
};

// The small picture of a `width` x `height` picture of `channels` 8-bit samples a pixel
// (1 grey, 2 grey + alpha, 3 RGB, 4 RGBA; alpha ignored), row-major. Empty for an empty
// picture or another channel count.
FlatPicture flat_picture(const std::uint8_t* samples, std::uint32_t width, std::uint32_t height,
                         unsigned channels);

// How far two small pictures lie apart: colour sums of the per-pixel differences once each
// channel's mean difference is taken out (a brightness step the colour veto allows).
struct FlatMatch {
  float mean = 0;         // over the whole picture
  float worst_block = 0;  // over the block where they differ most
};

// The match of two small pictures; infinitely far when either is empty.
FlatMatch match_flat_pictures(const FlatPicture& a, const FlatPicture& b) noexcept;

// Same within both limits, else Different.
constexpr PictureVerdict flat_verdict(const FlatMatch& m) noexcept {
  return m.mean <= kFlatSameMean && m.worst_block <= kFlatSameBlock ? PictureVerdict::Same
                                                                    : PictureVerdict::Different;
}

// The verdict of a look at two small pictures; Unsure when either is empty.
PictureVerdict look_at_flat_pictures(const FlatPicture& a, const FlatPicture& b) noexcept;

}  // namespace zeph_core::compare
