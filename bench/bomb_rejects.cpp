// What a file that claims a huge picture costs to refuse: the full-size decode of each, beside
// the decode of a sound picture of the same format in the same run. Goal: each refusal costs
// about what the small sound picture costs, and allocates nothing for the claim (the peak
// resident set stays flat).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfTiledRgbaFile.h>
#include <zlib.h>

#include "decode/decode_image.h"
#include "testing/image_fixtures.h"
#include "testing/temp_dir.h"
#include "timing.h"

namespace {

using zeph_bench::Clock;
using zeph_bench::ms_since;

// Collects what an EXR writer puts out in a string. The stream can seek, so a write lands at pos
// and overwrites what is there, and the string grows only when the write reaches past its end:
// with 10 bytes held, 4 bytes at position 8 make it 12.
struct StringOStream : Imf::OStream {
  StringOStream() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    if (data.size() < pos + static_cast<std::size_t>(n)) data.resize(pos + n);
    data.replace(pos, static_cast<std::size_t>(n), c, static_cast<std::size_t>(n));
    pos += static_cast<std::uint64_t>(n);
  }
  std::uint64_t tellp() override { return pos; }
  void seekp(std::uint64_t p) override { pos = p; }
  std::string data;
  std::uint64_t pos = 0;
};

// EXR stores its integers low byte first: 3999 (0x0F9F) becomes 9F 0F 00 00. The casts keep the
// low eight bits of each shift.
std::string le32(std::uint32_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
          static_cast<char>(v >> 24)};
}
// PNG stores its integers high byte first: 20000 (0x4E20) becomes 00 00 4E 20.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

std::string exr(int w, int h) {
  StringOStream out;
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h, Imf::Rgba(0.5f, 1.5f, 2.0f, 1.0f));
  Imf::RgbaOutputFile file(out, Imf::Header(w, h), Imf::WRITE_RGBA, 0);
  // The strides count pixels, not bytes: 1 to the next pixel, w to the next row.
  file.setFrameBuffer(px.data(), 1, w);
  file.writePixels(h);
  return out.data;
}

// Tiles of one pixel, one level.
std::string tiled_exr(int w, int h) {
  StringOStream out;
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h, Imf::Rgba(0.5f, 1.5f, 2.0f, 1.0f));
  Imf::TiledRgbaOutputFile file(out, Imf::Header(w, h), Imf::WRITE_RGBA, 1, 1, Imf::ONE_LEVEL);
  file.setFrameBuffer(px.data(), 1, w);
  // Tile ranges include both ends, hence the - 1: an 8 x 8 picture has tiles 0 to 7 each way, 64
  // in all.
  file.writeTiles(0, file.numXTiles() - 1, 0, file.numYTiles() - 1);
  return out.data;
}

// An 8 x 8 EXR whose data window claims w x h.
std::string exr_claiming(int w, int h, bool tiled = false) {
  std::string bytes = tiled ? tiled_exr(8, 8) : exr(8, 8);
  // An attribute's name and type, each with its closing NUL: 10 + 1 + 5 + 1 = 17 bytes. The length
  // is passed because the string would otherwise end at the first NUL.
  const std::string key("dataWindow\0box2i\0", 17);
  const auto at = bytes.find(key);
  // Behind the key come 4 bytes of attribute size, then xMin, yMin, xMax and yMax, so xMax lies at
  // 4 + 4 + 4 = 12 and yMax at 16. The window includes its last pixel, so a width of 4000 is
  // stored as 3999.
  bytes.replace(at + key.size() + 12, 4, le32(static_cast<std::uint32_t>(w - 1)));
  bytes.replace(at + key.size() + 16, 4, le32(static_cast<std::uint32_t>(h - 1)));
  return bytes;
}

std::string gray_png_claiming(std::uint32_t w, std::uint32_t h) {
  std::string png = zeph_testing::encode_png(zeph_testing::gradient(8, 8, 1));
  // The signature takes 8 bytes, the IHDR length and type 4 each, so the width is at 16 and the
  // height at 20.
  png.replace(16, 4, be32(w));
  png.replace(20, 4, be32(h));
  // The checksum covers the chunk's type and its 13 data bytes, not the length, and must be taken
  // after both sizes are changed. With the old checksum, a reader that verifies it would refuse
  // the file as damaged and not for its size.
  const std::string ihdr = png.substr(12, 17);
  png.replace(
      29, 4,
      be32(static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(ihdr.data()),
                                              static_cast<uInt>(ihdr.size())))));
  return png;
}

}  // namespace

int main() {
  zeph_testing::TempDir dir;
  const std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::photo_like(2000, 1500));
  struct Pair {
    const char* what;
    std::string bomb, sound;
    const char* name;
  };
  // The last pair makes no false claim: its header is true and half of the data is gone, with the
  // whole JPEG as the sound one.
  const std::vector<Pair> pairs = {
      {"EXR claiming 4000 x 4000 in its few hundred bytes", exr_claiming(4000, 4000), exr(8, 8),
       "x.exr"},
      {"the same EXR named .jpg", exr_claiming(4000, 4000), exr(8, 8), "x.jpg"},
      {"EXR of one-pixel tiles claiming 4000 x 4000", exr_claiming(4000, 4000, true),
       tiled_exr(8, 8), "t.exr"},
      {"EXR of one-pixel tiles claiming 1000 x 1000", exr_claiming(1000, 1000, true),
       tiled_exr(8, 8), "u.exr"},
      {"gray PNG claiming 20000 x 20000", gray_png_claiming(20000, 20000),
       zeph_testing::encode_png(zeph_testing::gradient(8, 8, 1)), "x.png"},
      {"2000 x 1500 JPEG cut in half", jpeg.substr(0, jpeg.size() / 2), jpeg, "x.jpg"},
  };
  for (const Pair& p : pairs) {
    const auto bomb = dir.write(std::string("bomb-") + p.name, p.bomb);
    const auto sound = dir.write(std::string("sound-") + p.name, p.sound);
    constexpr int kRounds = 20;
    zeph_bench::RssPeak peak;
    const long before = zeph_bench::rss_kib();
    auto t = Clock::now();
    bool refused = true;
    // A "yes" in the table means that each of the 20 rounds was refused.
    for (int i = 0; i < kRounds; ++i) refused = refused && !zeph_core::decode::decode_image(bomb);
    const double bomb_ms = ms_since(t) / kRounds;
    // Stopped before the sound picture is decoded, so that its memory doesn't count towards the
    // refusals.
    const long bomb_peak = peak.stop();
    t = Clock::now();
    for (int i = 0; i < kRounds; ++i) (void)zeph_core::decode::decode_image(sound);
    const double sound_ms = ms_since(t) / kRounds;
    // The resident sizes are in KiB, so the division by 1024 gives the MiB printed.
    std::printf("%-52s refused %s in %8.2f ms (sound one %8.2f ms), peak +%ld MiB\n", p.what,
                refused ? "yes" : "NO ", bomb_ms, sound_ms, (bomb_peak - before) / 1024);
  }
  return 0;
}
