// Whether two detailed pictures show one picture, by looking at them: ORB key points of the
// grey picture scaled to a 512-pixel long side, matched by Hamming distance with the ratio
// test, and the matches one similarity transform (shift, turn, scale) explains, found by
// RANSAC. Copies (resizes, re-saves, conversions, brightness edits, watermarks, crops) keep
// dozens to hundreds of such inliers; different pictures of one look (stars on black, text
// pages), whose hashes agree by chance, keep a handful. Where the look shares its geometry
// (markers of one border, products of one shape on white), the transform is then checked on
// the pictures themselves: laid one on the other, copies correlate everywhere, other
// pictures less, or not in every block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeph_core::compare {

// Long side the pictures are scaled to before key points are found.
inline constexpr std::uint32_t kMatchSide = 512;
// Key points kept per picture.
inline constexpr int kMatchFeatures = 500;
// Inliers from which a pair may hold one picture: copies keep 50 or more, but for markers,
// whose corners all look alike (15 or more); unrelated pictures of one look keep under 10, or
// up to 20 where they share their layout (products of one shape on white).
inline constexpr std::uint32_t kSamePictureInliers = 24;
// Inliers from which a pair holds one picture when the pictures also agree block by block.
inline constexpr std::uint32_t kFewSamePictureInliers = 12;
// The correlation a pair laid one on the other by its transform reaches: copies 0.90 or more
// (crops of text, whose fine strokes the small pictures blur, the least), markers of one
// border with other cells 0.83 at most.
inline constexpr float kSamePictureCorrelation = 0.88f;
// The least correlation of a block with detail that a pair of few inliers reaches: copies of
// markers 0.98, markers with other cells 0.45 at most, products of one shape with another
// label 0.91 at most.
inline constexpr float kSamePictureBlockCorrelation = 0.95f;
// The share of the first picture the second must cover when laid on it (an 80 % crop covers
// 64 %).
inline constexpr float kSamePictureOverlap = 0.3f;
// The key points of one picture: positions (x, y) on the scaled picture and their 32-byte
// binary descriptors, in the same order. About 20 kB for 500 points.
struct PictureFeatures {
  std::vector<float> xy;
  std::vector<std::uint8_t> descriptors;
  // The scaled picture at a quarter of its size, which the matched transform is checked on.
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> small;

  std::size_t count() const noexcept { return xy.size() / 2; }
  std::size_t bytes() const noexcept {
    return xy.capacity() * sizeof(float) + descriptors.capacity() + small.capacity();
  }
};

// What a look at two pictures found.
struct PictureMatch {
  std::uint32_t inliers = 0;    // matches that fit one similarity transform
  float correlation = 0;        // of the small pictures where the transform lays one on the other
  float overlap = 0;            // share of the first picture the second covers so laid
  float block_correlation = 0;  // the least of the overlap's blocks with detail
};

// The features of a `width` x `height` grey picture (row-major, one byte a pixel), scaled to
// kMatchSide on its long side first. None for an empty picture.
PictureFeatures picture_features(const std::uint8_t* grey, std::uint32_t width,
                                 std::uint32_t height);
// The same in two steps: the small picture alone, which the aligned test reads, and then the
// key points, for the pictures that test leaves unsure.
PictureFeatures small_picture_features(const std::uint8_t* grey, std::uint32_t width,
                                       std::uint32_t height);
void add_key_points(PictureFeatures& features, const std::uint8_t* grey, std::uint32_t width,
                    std::uint32_t height);

// The correlation of two small pictures of one shape laid on each other as they stand,
// overall and in each block with detail, from which a pair holds one picture without a look
// at its key points: copies that keep the frame (resizes, re-saves, conversions) reach 0.99;
// pictures of one look with another label or other cells lose it in a block.
inline constexpr float kAlignedCorrelation = 0.98f;
inline constexpr float kAlignedBlockCorrelation = 0.97f;
// Aspect ratios further apart than this are no aligned pair (a crop, a frame).
inline constexpr float kAlignedAspect = 0.02f;

// Whether the small pictures of `a` and `b` agree, laid on each other without a transform,
// closely enough to hold one picture. False says nothing: the key points decide.
bool aligned_copy(const PictureFeatures& a, const PictureFeatures& b);
// The figures that test reads (for tests and tuning).
PictureMatch aligned_match(const PictureFeatures& a, const PictureFeatures& b);

// The matches of `a` in `b` that pass the ratio test and fit one similarity transform, and
// how alike the pictures are where that transform lays `b` on `a`.
PictureMatch match_pictures(const PictureFeatures& a, const PictureFeatures& b);

// What a look at a pair says.
enum class PictureVerdict : std::uint8_t {
  Same,       // one transform lays the pictures on each other, and there they agree
  Different,  // a transform was found, but the pictures laid so differ
  Unsure,     // too few matches to find a transform (a soft shot of a burst, a flat picture,
              // another picture), or few that leave a block unlike (a softer copy, a picture
              // of one layout with another label): the picture signatures decide
};

// The verdict of a match.
constexpr PictureVerdict picture_verdict(const PictureMatch& m) noexcept {
  if (m.inliers < kFewSamePictureInliers) return PictureVerdict::Unsure;
  const bool laid_alike =
      m.correlation >= kSamePictureCorrelation && m.overlap >= kSamePictureOverlap;
  if (m.inliers >= kSamePictureInliers)
    return laid_alike ? PictureVerdict::Same : PictureVerdict::Different;
  // Few inliers: the pictures must agree in every block too. Otherwise a softer copy, a
  // blurred shot of a burst or a picture of one layout with another label; the signatures
  // tell them apart.
  return laid_alike && m.block_correlation >= kSamePictureBlockCorrelation ? PictureVerdict::Same
                                                                           : PictureVerdict::Unsure;
}

// The verdict of a look at two pictures.
PictureVerdict look_at_pictures(const PictureFeatures& a, const PictureFeatures& b);

}  // namespace zeph_core::compare
