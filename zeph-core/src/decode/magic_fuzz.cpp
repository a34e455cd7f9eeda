// The general decoder over arbitrary bytes: every format it recognises, own parsers and
// library ones, must answer an image or an error.
#include <string>
#include <vector>

#include <cstring>

#include <ImfIO.h>
#include <ImfRgbaFile.h>

#include "decode/magic.h"
#include "testing/image_fixtures.h"

namespace {

// Lets the OpenEXR writer write into a string. seekp moves only the position, so a later write
// replaces bytes in place and the string grows only when a write passes its end.
class StringOStream : public Imf::OStream {
 public:
  StringOStream() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    if (data.size() < pos + n) data.resize(pos + n);
    std::memcpy(data.data() + pos, c, static_cast<std::size_t>(n));
    pos += static_cast<std::uint64_t>(n);
  }
  std::uint64_t tellp() override { return pos; }
  void seekp(std::uint64_t p) override { pos = p; }
  std::string data;
  std::uint64_t pos = 0;
};

std::string exr() {
  // Declared before file, which refers to it, so that it is destroyed after it.
  StringOStream out;
  std::vector<Imf::Rgba> px(6 * 4, Imf::Rgba(0.25f, 0.5f, 1.0f, 1.0f));
  Imf::RgbaOutputFile file(out, Imf::Header(6, 4), Imf::WRITE_RGBA, 0);
  file.setFrameBuffer(px.data(), 1, 6);
  file.writePixels(4);
  return out.data;
}

// Small pictures for the fuzzer to start from. They are built on the first call and kept until the
// program ends, so pointers into them stay valid.
const std::vector<std::string>& seeds() {
  static const std::vector<std::string> s = [] {
    auto rgb = zeph_testing::gradient(12, 8);
    auto rgba = zeph_testing::gradient(12, 8, 4);
    std::string bmp_px;
    // A row is 12 * 3 = 36 bytes, already a multiple of 4, so no padding is needed and the pixels
    // take 288 bytes.
    for (int i = 0; i < 12 * 8; ++i) bmp_px += "\x10\x20\x30";
    auto le32 = [](std::uint32_t v) {
      return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // 54 is the 14-byte file header plus the 40-byte info header. Strings holding zero bytes are
    // given their length, since a plain literal would end at the first one.
    std::string bmp = "BM" + le32(54 + 288) + le32(0) + le32(54) + le32(40) + le32(12) + le32(8) +
                      std::string("\1\0\x18\0", 4) + std::string(24, '\0') + bmp_px;
    std::string ppm = "P6\n12 8\n255\n" + std::string(rgb.pixels.begin(), rgb.pixels.end());
    // Text samples with a maximum above what one byte holds.
    std::string pgm = "P2\n3 2\n1000\n0 500 1000\n1 2 3\n";
    std::string hdr = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 8\n" +
                      std::string("\x02\x02\x00\x08\x88\x80\x88\x40\x88\x20\x88\x81", 12) +
                      std::string("\x02\x02\x00\x08\x88\x80\x88\x40\x88\x20\x88\x81", 12);
    std::string qoi = std::string("qoif\0\0\0\2\0\0\0\2\4\0", 14) + "\xFE\x10\x20\x30" + "\xC2" +
                      std::string("\0\0\0\0\0\0\0\1", 8);
    std::string ff = std::string("farbfeld\0\0\0\1\0\0\0\1", 16) + std::string(8, '\x7f');
    std::string ico_png = zeph_testing::encode_png(rgba);
    // The picture starts at 22, after the 6-byte header and one 16-byte directory entry.
    std::string ico = std::string("\0\0\1\0\1\0\x0c\x08\0\0\1\0\x20\0", 14) +
                      le32(static_cast<std::uint32_t>(ico_png.size())) + le32(22) + ico_png;
    // 2 x 2 GIF of colour 1 (clear, 1, 1, clear, 1, 1, end as 3-bit codes).
    std::string gif = std::string("GIF89a\2\0\2\0\x80\0\0\0\0\0\xff\0\0", 19) +
                      std::string("\x2c\0\0\0\0\2\0\2\0\0\x02\x03\x4c\x32\x05\x00\x3b", 17);
    // Height 4 stands for 2 rows of pixels plus 2 of AND mask: 2 * 2 * 4 = 16 bytes of pixels,
    // then two mask rows padded to 4 bytes each.
    std::string dib = le32(40) + le32(2) + le32(4) + std::string("\1\0\x20\0", 4) +
                      std::string(24, '\0') + std::string(16, '\x40') + std::string(8, '\0');
    std::string ico_dib = std::string("\0\0\1\0\1\0\2\2\0\0\1\0\x20\0", 14) +
                          le32(static_cast<std::uint32_t>(dib.size())) + le32(22) + dib;
    return std::vector<std::string>{
        exr(),
        gif,
        ico_dib,
        zeph_testing::encode_png(rgb),
        zeph_testing::encode_jpeg(rgb, {.quality = 50}),
        zeph_testing::encode_jpeg(rgb, {.quality = 50, .progressive = true}),
        zeph_testing::encode_webp(rgba),
        zeph_testing::encode_tiff(rgb),
        bmp,
        ppm,
        pgm,
        hdr,
        qoi,
        ff,
        ico};
  }();
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A low limit keeps mutated sizes from turning each run into a large allocation.
  auto img = zeph_core::decode::decode_by_magic({data, size}, 16u << 20);
  // An error is an accepted answer. A picture must hold exactly the samples its size and layout
  // call for, summed over the three buffers; otherwise the trap stops the run as a crash.
  if (img && img->u8.size() + img->u16.size() + img->f32.size() != img->sample_count())
    __builtin_trap();
  return 0;
}

extern "C" std::size_t zeph_fuzz_seed_count() {
  return seeds().size();
}
// The index must be below zeph_fuzz_seed_count(), as it is not checked. The bytes stay owned by
// the seed list, so the caller must not free them.
extern "C" void zeph_fuzz_seed(std::size_t i, const std::uint8_t** data, std::size_t* size) {
  *data = reinterpret_cast<const std::uint8_t*>(seeds()[i].data());
  *size = seeds()[i].size();
}
