// Area-averaging shrink of 8-bit pictures to fit a square box (display sizes only).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "decode/image.h"

namespace zeph_core::decode {

// The size that fits w x h in a target x target box keeping the aspect ratio: each side
// times min(target / w, target / h), rounded to nearest, at least 1.
std::pair<std::uint32_t, std::uint32_t> fit_size(std::uint32_t w, std::uint32_t h,
                                                 std::uint32_t target) noexcept;

// Area averaging fed one source row at a time, top to bottom, so a decoder can shrink as it
// goes and never hold the whole source picture. Every output pixel is the coverage-weighted
// mean of the source pixels under it. Meant for shrinking; all sizes at least 1.
class AreaShrinker {
 public:
  // `layout` is an 8-bit layout; it is also the layout of the result.
  AreaShrinker(std::uint32_t src_w, std::uint32_t src_h, std::uint32_t dst_w, std::uint32_t dst_h,
               PixelLayout layout);
  ~AreaShrinker();
  AreaShrinker(const AreaShrinker&) = delete;
  AreaShrinker& operator=(const AreaShrinker&) = delete;

  // The next source row: src_w pixels of the layout's channel count. Rows beyond src_h are
  // ignored.
  void push_row(const std::uint8_t* row) noexcept;
  // The shrunk picture; rows never pushed count as black.
  DecodedImage finish();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// Resizes an 8-bit picture (any channel count) to dw x dh with AreaShrinker.
DecodedImage area_resize(const DecodedImage& src, std::uint32_t dw, std::uint32_t dh);

}  // namespace zeph_core::decode
