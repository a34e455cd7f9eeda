// The EXIF thumbnail's JPEG marker walk over arbitrary bytes, and the TIFF block it hands on.
#include <cstring>
#include <string>
#include <vector>

#include "decode/exif_thumbnail.h"
#include "testing/image_fixtures.h"

namespace {

// Built on first use and kept until the process ends, so pointers into these strings stay valid.
// The last seed is the bare photo, with no segment added.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> s = [] {
    std::string thumb = zeph_testing::encode_jpeg(zeph_testing::disc(8, 8), {.quality = 50});
    std::string photo = zeph_testing::encode_jpeg(zeph_testing::gradient(16, 16), {.quality = 50});
    return std::vector<std::string>{
        zeph_testing::with_segment(photo, zeph_testing::exif_app1(thumb)),
        zeph_testing::with_segment(
            photo, zeph_testing::xmp_app1() + zeph_testing::exif_app1(thumb, {.big_endian = true})),
        photo,
    };
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zeph_core::decode::ByteSource src{size, [&](std::uint64_t off, std::span<std::uint8_t> out) {
                                      // Testing off first keeps size - off from wrapping: with 10
                                      // bytes, a read of 4 at offset 8 is refused because 2 < 4.
                                      if (off > size || size - off < out.size()) return false;
                                      std::memcpy(out.data(), data + off, out.size());
                                      return true;
                                    }};
  auto thumb = zeph_core::decode::exif_thumbnail_from_jpeg(src);
  // A thumbnail is a piece of the input, so a longer one means a length was misread; the trap
  // makes the fuzzer report it.
  if (thumb && thumb->size() > size) __builtin_trap();
  return 0;
}

extern "C" std::size_t zeph_fuzz_seed_count() {
  return seeds().size();
}
// Lends the seed's bytes without copying; i must be below zeph_fuzz_seed_count().
extern "C" void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data, std::size_t* size) {
  *data = reinterpret_cast<const std::uint8_t*>(seeds()[i].data());
  *size = seeds()[i].size();
}
