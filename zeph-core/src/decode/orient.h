// Turning decoded pictures from how they are stored to how they are seen.
//
//   const auto o = orientation_to_apply(picture, path);
//   picture = turn_picture(fit(std::move(picture)), o);   // turn the small picture only
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <utility>

#include "decode/image.h"
#include "exif/orientation.h"

namespace zeph_core::decode {

// How `picture`, decoded from `file` (or from a picture the file carries), is to be turned: as
// its decoder says when it knows (own_orientation), else as the file's orientation tag says
// (read only then).
exif::Orientation orientation_to_apply(const DecodedImage& picture,
                                       const std::filesystem::path& file) noexcept;

// The picture as seen, in its own layout; Normal gives it back unchanged. The result carries
// no own_orientation. A picture whose samples do not fill its size is given back unchanged.
DecodedImage turn_picture(DecodedImage picture, exif::Orientation o);

// Whether the file's pictures come out as they did before pictures were turned the way they
// are seen: no orientation tag to apply, and no AVIF (whose rotation and mirroring libavif
// leaves to us). Values cached for such a file before that still hold. Reads the tag.
bool seen_as_stored(const std::filesystem::path& file) noexcept;

// Width and height as seen.
std::pair<std::uint32_t, std::uint32_t> seen_size(std::uint32_t width, std::uint32_t height,
                                                  exif::Orientation o) noexcept;

// The orientation of an ISO-BMFF picture that is rotated (irot: `quarter_turns` anticlockwise,
// 0 to 3, taken modulo 4) and then mirrored (imir mode 0: top and bottom exchanged, 1: left
// and right).
exif::Orientation orientation_of_transforms(std::uint8_t quarter_turns,
                                            std::optional<std::uint8_t> mirror_mode) noexcept;

}  // namespace zeph_core::decode
