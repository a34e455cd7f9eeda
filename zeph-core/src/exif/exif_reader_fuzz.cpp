// Fuzz target: the EXIF reader on arbitrary file bytes, from seeds in every container.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "exif/exif.h"
// Test helpers, reached by path: fuzz programs link only the engine library.
#include "../../testing/exif_containers.h"
#include "../../testing/tiff_writer.h"

ZEPH_TESTING_LSAN_SUPPRESS_X265

namespace {

// Gives nine seeds, five little-endian and four big-endian, as HEIF is built for one order only.
// The directories cover the four contexts and a second image.
std::vector<std::string> make_seeds() {
  using zeph_testing::TiffIfd;
  std::vector<std::string> seeds;
  for (bool big : {false, true}) {
    TiffIfd interop;
    interop.ascii(0x0001, "R98");
    TiffIfd exif;
    // The 40-byte value of 0x927C is too long for the four value bytes of a directory entry, so it
    // has to be reached through an offset.
    exif.rationals(0x829A, {{1, 250}})
        .shorts(0x8827, {400})
        .ascii(0x9003, "2023:05:01 12:34:56")
        .sub(0xA005, interop)
        .raw(0x927C, 7, std::string(40, 'm'));
    TiffIfd gps;
    // Tag 0x0006 holds 0/0, a zero denominator in an otherwise well-formed field.
    gps.ascii(0x0001, "S")
        .rationals(0x0002, {{35, 1}, {30, 1}, {0, 1}})
        .rationals(0x0006, {{0, 0}});
    TiffIfd ifd0;
    ifd0.ascii(0x010F, "Maker").sub(0x8769, exif).sub(0x8825, gps).shorts(0x0112, {6});
    TiffIfd ifd1;
    ifd1.longs(0x0201, {1234}).longs(0x0202, {10});
    std::string tiff = zeph_testing::TiffWriter(big).build({ifd0, ifd1});
    seeds.push_back(tiff);
    seeds.push_back(zeph_testing::jpeg_with_exif(tiff));
    seeds.push_back(zeph_testing::png_with_exif(tiff));
    seeds.push_back(zeph_testing::webp_with_exif(tiff));
    if (!big) seeds.push_back(zeph_testing::heif_with_exif(tiff));
  }
  return seeds;
}

const std::vector<std::string>& seeds() {
  // Built once, on the first call; the pointers given out by zeph_fuzz_seed stay valid because
  // this vector is never changed afterwards.
  static const std::vector<std::string> s = make_seeds();
  return s;
}

}  // namespace

// An empty result is a normal outcome for arbitrary bytes, so it is not reported as a failure.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto exif = zeph_core::exif::read_exif_bytes({data, size});
  if (exif) {
    // Touch every value so a bad length would show under the sanitizers.
    std::size_t n = 0;
    for (const auto& f : exif->fields) n += f.value.index();
    (void)n;
  }
  return 0;
}

extern "C" std::size_t zeph_fuzz_seed_count() {
  return seeds().size();
}

// `i` must be below zeph_fuzz_seed_count(); it is not checked.
extern "C" void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data, std::size_t* size) {
  *data = reinterpret_cast<const std::uint8_t*>(seeds()[i].data());
  *size = seeds()[i].size();
}
