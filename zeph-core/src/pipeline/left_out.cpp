/*
 * Picks the reason a photo was left out, trying its recorded size, then whether the file looks
 * like a picture, then its claimed dimensions.
 */
#include "pipeline/left_out.h"

#include "decode/sniff.h"
#include "search/skip_reason.h"

namespace zeph_core::pipeline {

std::string left_out_reason(const model::PhotoFile& photo) {
  if (photo.size == 0) return std::string(search::kSkipEmpty);
  const auto picture = decode::file_looks_like_picture(photo.path);
  if (!picture) return search::file_skip_reason(photo.path, search::kSkipTooSmall);
  if (!*picture) return std::string(search::kSkipNotPicture);
  if (const auto size = decode::claimed_size(photo.path)) {
    const auto [w, h] = *size;
    if (decode::exceeds_pixel_limit(w, h)) return search::too_large_reason(w, h);
    // One short side is enough: 1000 x 150 is reported as too small.
    if (w < 200 || h < 200) return search::too_small_reason(w, h);
  }
  return std::string(search::kSkipTooSmall);
}

}  // namespace zeph_core::pipeline
