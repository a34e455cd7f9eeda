/*
 * Turns decoded pictures from the way they are stored to the way they are seen, and answers
 * related questions about size and orientation. A caller gets the orientation from
 * orientation_to_apply and passes it to turn_picture, which rebuilds the sample buffer in use. The
 * rebuild goes through the seen rows in order, and walk_of tells where each one starts in the
 * stored picture and in which direction it runs. The remaining functions work without pixels, from
 * a file, a pair of sides or a rotation and mirror setting.
 */
#include "decode/orient.h"

#include <cstddef>
#include <string>
#include <vector>

#include "decode/file_bytes.h"

namespace zeph_core::decode {
namespace {

using exif::Orientation;

// Where the source pixel of a seen row starts, and the step from one seen pixel to the next,
// both in source pixels: seen (x, y) = stored (x0 + x * dx, y0 + x * dy).
struct RowWalk {
  std::int64_t x0, y0, dx, dy;
};

// w and h are the stored sides and y is a seen row. For Rotate90 on a picture 3 wide and 2 high,
// row 0 gives {0, 1, 0, -1}: it starts at the bottom left and walks up the first column.
RowWalk walk_of(Orientation o, std::int64_t w, std::int64_t h, std::int64_t y) {
  switch (o) {
    case Orientation::Normal:
      return {0, y, 1, 0};
    case Orientation::MirrorLeftRight:
      return {w - 1, y, -1, 0};
    case Orientation::Rotate180:
      return {w - 1, h - 1 - y, -1, 0};
    case Orientation::MirrorTopBottom:
      return {0, h - 1 - y, 1, 0};
    case Orientation::Transpose:
      return {y, 0, 0, 1};
    case Orientation::Rotate90:
      return {y, h - 1, 0, -1};
    case Orientation::Transverse:
      return {w - 1 - y, h - 1, 0, -1};
    case Orientation::Rotate270:
      return {w - 1 - y, 0, 0, 1};
  }
  // A value outside the enumeration is treated as Normal.
  return {0, y, 1, 0};
}

// Needs src to hold exactly w * h * n samples, which turn_picture checks before calling.
template <typename T>
std::vector<T> turned(const std::vector<T>& src, std::uint32_t w, std::uint32_t h, unsigned n,
                      Orientation o) {
  const bool swap = exif::swaps_sides(o);
  const std::uint32_t sw = swap ? h : w, sh = swap ? w : h;  // seen sides
  std::vector<T> out(src.size());
  T* d = out.data();
  for (std::uint32_t y = 0; y < sh; ++y) {
    const RowWalk r = walk_of(o, w, h, y);
    // The step is in samples and may be negative, hence the signed type. Rotate90 with w = 3 and n
    // = 3 gives -9, one stored row up.
    const std::ptrdiff_t step = static_cast<std::ptrdiff_t>((r.dx + r.dy * w) * n);
    const T* s = src.data() + (r.y0 * w + r.x0) * n;
    for (std::uint32_t x = 0; x < sw; ++x, s += step)
      for (unsigned c = 0; c < n; ++c) *d++ = s[c];
  }
  return out;
}

}  // namespace

Orientation orientation_to_apply(const DecodedImage& picture,
                                 const std::filesystem::path& file) noexcept {
  // An orientation that came with the decoded picture wins, and the file is read only without one.
  if (picture.own_orientation) return *picture.own_orientation;
  return exif::read_orientation(file);
}

DecodedImage turn_picture(DecodedImage picture, Orientation o) {
  // Cleared so that the result does not carry an orientation that has already been dealt with.
  picture.own_orientation.reset();
  if (o == Orientation::Normal) return picture;
  const unsigned n = channel_count(picture.layout);
  const std::size_t samples = picture.sample_count();
  const std::uint32_t w = picture.width, h = picture.height;
  // The buffer whose size matches the sample count is the one turned. If none matches, the picture
  // goes back with its sides unchanged.
  if (picture.u8.size() == samples && !picture.u8.empty()) {
    picture.u8 = turned(picture.u8, w, h, n, o);
  } else if (picture.u16.size() == samples && !picture.u16.empty()) {
    picture.u16 = turned(picture.u16, w, h, n, o);
  } else if (picture.f32.size() == samples && !picture.f32.empty()) {
    picture.f32 = turned(picture.f32, w, h, n, o);
  } else {
    return picture;
  }
  if (exif::swaps_sides(o)) std::swap(picture.width, picture.height);
  return picture;
}

bool seen_as_stored(const std::filesystem::path& file) noexcept {
  try {
    const std::string ext = extension_of(file);
    // These are never reported as unchanged, whatever read_orientation would say.
    if (ext == "avif" || ext == "avifs") return false;
  } catch (...) {  // allocation failure: not known to be unchanged
    return false;
  }
  return exif::read_orientation(file) == Orientation::Normal;
}

std::pair<std::uint32_t, std::uint32_t> seen_size(std::uint32_t width, std::uint32_t height,
                                                  Orientation o) noexcept {
  if (exif::swaps_sides(o)) return {height, width};
  return {width, height};
}

Orientation orientation_of_transforms(std::uint8_t quarter_turns,
                                      std::optional<std::uint8_t> mirror_mode) noexcept {
  // Rows: anticlockwise quarter turns; columns: no mirror, then mirror modes 0 and 1.
  static constexpr Orientation kTable[4][3] = {
      {Orientation::Normal, Orientation::MirrorTopBottom, Orientation::MirrorLeftRight},
      {Orientation::Rotate270, Orientation::Transpose, Orientation::Transverse},
      {Orientation::Rotate180, Orientation::MirrorLeftRight, Orientation::MirrorTopBottom},
      {Orientation::Rotate90, Orientation::Transverse, Orientation::Transpose},
  };
  // The mirror acts after the rotation. One quarter turn with mode 0 gives Transpose, the same as
  // Rotate270 followed by a top-bottom mirror. Any mode other than 0 counts as 1, and turns wrap
  // at 4.
  const std::size_t column = !mirror_mode ? 0 : *mirror_mode == 0 ? 1 : 2;
  return kTable[quarter_turns % 4][column];
}

}  // namespace zeph_core::decode
