// Triples of photos whose groups once depended on the order the walk met them: a photo that
// passes against two stored photos of one dHash that veto each other must join both. Each
// case gives the hashes, the sizes (which decide the photo kept) and the groups every order
// must give, by path.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "hash/photo_hashes.h"

namespace zeph_testing {

struct WalkOrderPhoto {
  std::string path;
  std::uint64_t size;
  zeph_core::hash::PhotoHashes hashes;
};

struct WalkOrderCase {
  const char* name;
  std::array<WalkOrderPhoto, 3> photos;
  std::vector<std::vector<std::string>> groups;  // each largest first
};

inline zeph_core::cache::AvgColors flat_colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  zeph_core::cache::AvgColors c;
  for (std::size_t k = 0; k < c.v.size(); k += 3) c.v[k] = r, c.v[k + 1] = g, c.v[k + 2] = b;
  return c;
}

// A left-to-right ramp with a checkerboard of `check` grey levels: 5 gives a re-save 0.108
// from the plain ramp; 21 a picture 0.424 from the ramp and 0.318 from the re-save.
inline zeph_core::cache::PictureSignature checked_ramp(int check) {
  zeph_core::cache::PictureSignature g;
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      g.v[y * 16 + x] = static_cast<std::uint8_t>(
          std::clamp(40 + 10 * x + ((x + y) % 2 ? check : -check), 0, 255));
  return g;
}

inline std::vector<WalkOrderCase> walk_order_cases() {
  using zeph_core::hash::PhotoHashes;
  constexpr std::uint64_t kDetailed = 0x5A5A'A5A5'3C3C'C3C3ull;
  const auto warm = flat_colour(190, 128, 110), cool = flat_colour(110, 128, 190),
             between = flat_colour(150, 128, 150), grey = flat_colour(100, 100, 100);
  return {
      {"detailed pictures of one dHash and pHash, warm and cool vetoed by colour",
       {{{"/warm.jpg", 20'000, PhotoHashes{0, kDetailed, 0, warm}},
         {"/cool.jpg", 10'000, PhotoHashes{0, kDetailed, 0, cool}},
         {"/between.jpg", 30'000, PhotoHashes{0, kDetailed, 0, between}}}},
       {{"/between.jpg", "/warm.jpg", "/cool.jpg"}}},
      {"flat pictures of dHash 0: L and A too far apart to be proposed, B a re-save of A",
       {{{"/L.jpg", 30'000, PhotoHashes{0, 0, 0xFFFF'FFFF'0000'0000ull, grey, checked_ramp(21)}},
         {"/A.jpg", 20'000, PhotoHashes{0, 0, 0, grey, checked_ramp(0)}},
         {"/B.jpg", 10'000, PhotoHashes{0, 0, 0xFF'FFFFull, grey, checked_ramp(5)}}}},
       {{"/A.jpg", "/B.jpg"}}},
  };
}

// The six orders of three photos.
inline std::vector<std::array<int, 3>> all_orders_of_three() {
  std::array<int, 3> order = {0, 1, 2};
  std::vector<std::array<int, 3>> out;
  do out.push_back(order);
  while (std::next_permutation(order.begin(), order.end()));
  return out;
}

}  // namespace zeph_testing
