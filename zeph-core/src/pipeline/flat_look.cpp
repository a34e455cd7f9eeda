#include "pipeline/flat_look.h"

#include <algorithm>
#include <cctype>

#include "decode/decode_image.h"
#include "decode/jpeg_scaled.h"
#include "decode/orient.h"

namespace zeph_core::pipeline {
namespace {

// The long side a JPEG is decoded to: twice the small picture's, so the last shrink still
// averages over every pixel.
constexpr std::uint32_t kFlatDecodeSide = 2 * compare::kFlatSide;

bool is_jpeg_name(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return ext == ".jpg" || ext == ".jpeg";
}

// The samples as 8 bits each, in the picture's own channels.
std::vector<std::uint8_t> bytes_of(const decode::DecodedImage& p) {
  if (p.u16.empty() && p.f32.empty()) return p.u8;
  std::vector<std::uint8_t> out(p.sample_count());
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = !p.u16.empty()
                 ? static_cast<std::uint8_t>(p.u16[i] >> 8)
                 : static_cast<std::uint8_t>(std::clamp(p.f32[i], 0.0f, 1.0f) * 255.0f + 0.5f);
  return out;
}

}  // namespace

std::expected<compare::FlatPicture, std::string> file_flat_picture(
    const std::filesystem::path& path) {
  auto picture = is_jpeg_name(path) ? decode::decode_jpeg_preview(path, kFlatDecodeSide)
                                    : decode::decode_image(path);
  if (!picture) return std::unexpected(std::move(picture.error()));
  const auto& p = *picture;
  const std::size_t held = p.u8.size() + p.u16.size() + p.f32.size();
  if (p.sample_count() == 0 || held != p.sample_count()) return compare::FlatPicture{};
  const auto turn = decode::orientation_to_apply(p, path);
  const auto samples = bytes_of(p);
  auto flat =
      compare::flat_picture(samples.data(), p.width, p.height, decode::channel_count(p.layout));
  if (flat.empty()) return flat;
  // The small picture is square, so turning it after the shrink gives what turning first
  // would.
  decode::DecodedImage small;
  small.width = small.height = compare::kFlatSide;
  small.layout = decode::PixelLayout::Rgb8;
  small.u8 = std::move(flat.rgb);
  flat.rgb = decode::turn_picture(std::move(small), turn).u8;
  return flat;
}

}  // namespace zeph_core::pipeline
