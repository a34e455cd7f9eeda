// The EXIF thumbnail's TIFF/IFD1 parser over arbitrary blocks.
#include <string>
#include <vector>

#include "decode/exif_thumbnail.h"
#include "testing/image_fixtures.h"

namespace {

// The list is built on the first call and lives until the process ends, so the pointers
// zeph_fuzz_seed gives out stay valid.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> s = {
      zeph_testing::exif_tiff_block("\xFF\xD8 thumbnail \xFF\xD9"),
      zeph_testing::exif_tiff_block("\xFF\xD8 thumbnail \xFF\xD9", {.big_endian = true}),
      zeph_testing::exif_tiff_block("x", {.with_length_tag = false}),
  };
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto thumb = zeph_core::decode::exif_thumbnail_from_tiff({data, size});
  // A thumbnail longer than the block it was parsed from means the parser left its input; the trap
  // turns that into a crash the fuzzer reports.
  if (thumb && thumb->size() > size) __builtin_trap();
  return 0;
}

extern "C" std::size_t zeph_fuzz_seed_count() {
  return seeds().size();
}
// i must be below zeph_fuzz_seed_count(), as the index is not checked.
extern "C" void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data, std::size_t* size) {
  *data = reinterpret_cast<const std::uint8_t*>(seeds()[i].data());
  *size = seeds()[i].size();
}
