/*
 * Checks decode_image end to end: small files are built in memory, written to a temporary
 * directory and decoded, and the result is compared with the known pixels, layout, size, error
 * text or log lines. The byte-level encoders at the top serve formats whose headers and samples
 * the tests spell out themselves. Later tests take such a valid file and damage it, by cutting it,
 * patching the size in its header or changing bytes, to see that each failure arrives as an error
 * string. The last ones watch process-wide effects: peak memory, standard error and use from
 * several threads.
 */
#include "decode/decode_image.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <thread>

#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <gtest/gtest.h>
#include <webp/mux.h>

#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using zeph_core::log::Level;
using zeph_testing::LogCapture;
using zeph_testing::Picture;
using zeph_testing::TempDir;

// Low byte first, whatever the host's byte order: 40 becomes 28 00 00 00. BMP, ICO and EXR fields
// are built with it.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}
// High byte first, as PNG, QOI and farbfeld store numbers: 65500 is 0xFFDC and becomes 00 00 FF
// DC.
std::string be32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (24 - 8 * i));
  return s;
}
// The bitwise, low-bit-first CRC-32 that PNG chunks carry. A test that patches a PNG header must
// store this again, or the decoder could reject the file for its checksum and not for its size.
std::uint32_t crc32(const std::string& s) {
  std::uint32_t c = 0xffffffffu;
  for (unsigned char b : s) {
    c ^= b;
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // mixed in without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1)));
  }
  return ~c;
}
// The braces pick the character-list constructor, so the string has two characters even when one
// or both are zero.
std::string le16(std::uint16_t v) {
  return {static_cast<char>(v), static_cast<char>(v >> 8)};
}

// A 24-bit bottom-up BMP.
std::string encode_bmp(const Picture& rgb) {
  // BMP rows are padded to a multiple of four bytes: 9 pixels take 27 bytes and are stored in 28,
  // while 20 pixels take 60 and need no padding.
  std::size_t stride = (rgb.width * 3 + 3) / 4 * 4;
  std::string px;
  // The test happens before the decrement, so the unsigned y runs from height - 1 down to 0 and
  // the loop ends without using a wrapped value. The last row goes first because the positive
  // height in the header means bottom-up.
  for (std::uint32_t y = rgb.height; y-- > 0;) {
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      const auto* p = rgb.at(x, y);
      // BMP stores blue, green, red.
      px += {static_cast<char>(p[2]), static_cast<char>(p[1]), static_cast<char>(p[0])};
    }
    px.append(stride - rgb.width * 3, '\0');
  }
  // These fields add up to the 40 bytes that the first one declares. With the 14-byte file header
  // before them, the pixels start at byte 54.
  std::string info = le32(40) + le32(rgb.width) + le32(rgb.height) + le16(1) + le16(24) + le32(0) +
                     le32(static_cast<std::uint32_t>(px.size())) + le32(2835) + le32(2835) +
                     le32(0) + le32(0);
  return "BM" + le32(static_cast<std::uint32_t>(14 + info.size() + px.size())) + le32(0) +
         le32(static_cast<std::uint32_t>(14 + info.size())) + info + px;
}

// Binary PPM, whose samples are the picture's bytes unchanged. The comment line in the header
// makes the decoder skip it on the way to the size.
std::string encode_pnm(const Picture& rgb) {
  std::string s =
      "P6\n# fixture\n" + std::to_string(rgb.width) + " " + std::to_string(rgb.height) + "\n255\n";
  s.append(reinterpret_cast<const char*>(rgb.pixels.data()), rgb.pixels.size());
  return s;
}

// Pixels are written flat, four bytes each, which readers accept despite the format name because
// no scanline starts with the run-length marker 2, 2. The last byte is a shared exponent: 0x81 is
// 129, giving a scale of 2^(129-136) = 1/128, so 0x80, 0x40 and 0x20 become 1, 0.5 and 0.25.
std::string encode_hdr(std::uint32_t w, std::uint32_t h) {
  std::string s = "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(h) + " +X " +
                  std::to_string(w) + "\n";
  for (std::uint32_t i = 0; i < w * h; ++i) s += {'\x80', '\x40', '\x20', '\x81'};  // (1, .5, .25)
  return s;
}

// Uses one opcode throughout: 0xFF, followed by the four RGBA bytes as they are. That leaves out
// QOI's prediction and run coding, so the decoded samples must equal the input. The picture must
// have four channels, since the loop steps by four.
std::string encode_qoi(const Picture& rgba) {
  std::string s = "qoif" + be32(rgba.width) + be32(rgba.height) + '\x04' + '\x00';
  for (std::size_t i = 0; i < rgba.pixels.size(); i += 4) {
    s += '\xFF';
    s.append(reinterpret_cast<const char*>(&rgba.pixels[i]), 4);
  }
  // The end marker is seven zero bytes and a one; the explicit length keeps the zeros from ending
  // the string early.
  return s + std::string("\0\0\0\0\0\0\0\1", 8);
}

// Each pixel is four big-endian 16-bit samples, 8 bytes in all, after a 16-byte header.
std::string encode_farbfeld(std::uint32_t w, std::uint32_t h) {
  std::string s = "farbfeld" + be32(w) + be32(h);
  for (std::uint32_t i = 0; i < w * h; ++i) s += std::string("\x12\x34\x56\x78\x9a\xbc\xff\xff", 8);
  return s;
}

std::string encode_gif(std::uint32_t w, std::uint32_t h) {
  // Two-colour palette, one frame of colour 1, LZW minimum code size 2.
  std::string s = "GIF89a";
  for (const std::string& part :
       {le16(static_cast<std::uint16_t>(w)), le16(static_cast<std::uint16_t>(h)),
        std::string("\x80\x00\x00", 3), std::string("\x00\x00\x00\xff\x00\x00", 6),
        std::string("\x2c"), le16(0), le16(0), le16(static_cast<std::uint16_t>(w)),
        le16(static_cast<std::uint16_t>(h)), std::string(1, '\0')})
    s += part;
  // Codes: clear (4), then w*h times index 1 as plain 3-bit codes, resetting before the table
  // grows past 3 bits; end (5).
  std::vector<int> codes = {4};
  int since_clear = 0;
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // After a clear the table holds codes 0 to 5. The first index adds no entry, the second adds
    // 6, and a third would add 7 and push the decoder to 4-bit codes. Clearing after every two
    // indices keeps all codes at 3 bits.
    if (since_clear == 2) codes.push_back(4), since_clear = 0;
    codes.push_back(1);
    ++since_clear;
  }
  codes.push_back(5);
  std::string data;
  std::uint32_t acc = 0;
  int bits = 0;
  // Codes are packed from the low bit up. For 4, 1, 1 the accumulator is 4 + 8 + 64 = 0x4C with 9
  // bits held, so 0x4C is written and one bit stays for the next code.
  for (int c : codes) {
    acc |= static_cast<std::uint32_t>(c) << bits;
    bits += 3;
    while (bits >= 8) data += static_cast<char>(acc & 0xff), acc >>= 8, bits -= 8;
  }
  // The leftover bits go out as a last byte, padded with zeros above them; without it the end code
  // could be lost.
  if (bits) data += static_cast<char>(acc);
  s += '\x02';
  // GIF data travels in sub-blocks whose length is a single byte, hence at most 255 bytes in each.
  for (std::size_t i = 0; i < data.size(); i += 255) {
    std::string chunk = data.substr(i, 255);
    s += static_cast<char>(chunk.size());
    s += chunk;
  }
  // A zero-length sub-block ends the image data, and 0x3b ends the file.
  return s + std::string("\x00\x3b", 2);
}

// A 6-byte directory header and one 16-byte entry put the PNG at offset 22. Width and height are
// single bytes in the entry, so the picture must be smaller than 256 on both sides.
std::string encode_ico_png(const Picture& rgba) {
  std::string png = zeph_testing::encode_png(rgba);
  return std::string("\0\0\1\0\1\0", 6) + static_cast<char>(rgba.width) +
         static_cast<char>(rgba.height) + std::string("\0\0\1\0\x20\0", 6) +
         le32(static_cast<std::uint32_t>(png.size())) + le32(22) + png;
}

// An ICO whose one entry is a 4 x 4 32-bit DIB (height doubled for the AND mask).
std::string encode_ico_dib() {
  // The header says height 8 for a picture of 4 rows, because the colour rows and the mask rows
  // are counted together.
  std::string dib = le32(40) + le32(4) + le32(8) + le16(1) + le16(32) + le32(0) + le32(0) +
                    le32(0) + le32(0) + le32(0) + le32(0);
  for (int i = 0; i < 16; ++i) dib += std::string("\x30\x20\x10\x80", 4);  // BGRA
  // Each mask row holds 4 one-bit pixels padded to 4 bytes, so four rows take 16 bytes.
  dib += std::string(16, '\0');                                            // AND mask rows
  return std::string("\0\0\1\0\1\0\4\4\0\0\1\0\x20\0", 14) +
         le32(static_cast<std::uint32_t>(dib.size())) + le32(22) + dib;
}

// Two frames: solid red, then solid blue.
std::string encode_animated_webp(int w, int h) {
  WebPAnimEncoderOptions opts;
  WebPAnimEncoderOptionsInit(&opts);
  WebPAnimEncoder* enc = WebPAnimEncoderNew(w, h, &opts);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless coding lets the test compare the first pixel exactly; use_argb below gives the
  // encoder the RGBA samples in the form that lossless coding works on.
  config.lossless = 1;
  int ts = 0;
  for (std::vector<std::uint8_t> colour :
       {std::vector<std::uint8_t>{255, 0, 0, 255}, {0, 0, 255, 255}}) {
    auto pic = zeph_testing::solid(w, h, colour);
    WebPPicture frame;
    WebPPictureInit(&frame);
    frame.width = w;
    frame.height = h;
    frame.use_argb = 1;
    WebPPictureImportRGBA(&frame, pic.pixels.data(), w * 4);
    WebPAnimEncoderAdd(enc, &frame, ts, &config);
    WebPPictureFree(&frame);
    ts += 100;
  }
  // The null frame marks the end of the animation. The frames start at 0 and 100 ms, and this
  // closes the second one at 200 ms.
  WebPAnimEncoderAdd(enc, nullptr, ts, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(enc, &data);
  // The bytes are copied out before WebPDataClear frees the assembled buffer.
  std::string out(reinterpret_cast<const char*>(data.bytes), data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(enc);
  return out;
}

// Lets OpenEXR write into a string. The library may seek, so a write goes to the current position
// and overwrites what is there instead of being appended.
class StringOStream : public Imf::OStream {
 public:
  StringOStream() : Imf::OStream("memory") {}
  void write(const char c[], int n) override {
    // Grows the string only when the write runs past its end; a write inside it leaves the size
    // alone.
    if (data.size() < pos + n) data.resize(pos + n);
    std::memcpy(data.data() + pos, c, n);
    pos += n;
  }
  std::uint64_t tellp() override { return pos; }
  void seekp(std::uint64_t p) override { pos = p; }
  std::string data;
  std::uint64_t pos = 0;
};

std::string encode_exr(int w, int h) {
  StringOStream out;
  // The colours 0.5, 1.5 and 2.0 are exact in 16-bit floats, so they survive the round trip, and
  // the last two show that values above 1 are not clamped.
  std::vector<Imf::Rgba> px(static_cast<std::size_t>(w) * h, Imf::Rgba(0.5f, 1.5f, 2.0f, 1.0f));
  Imf::RgbaOutputFile file(out, Imf::Header(w, h), Imf::WRITE_RGBA, 0);
  file.setFrameBuffer(px.data(), 1, w);
  file.writePixels(h);
  return out.data;
}

// The name becomes the file name, so its extension takes part in choosing the decoder. The other
// fields are what the decoded image must report.
struct FormatCase {
  const char* name;
  std::string bytes;
  PixelLayout layout;
  std::uint32_t width, height;
};

TEST(DecodeImage, OnePicturePerFormat) {
  TempDir dir;
  Picture rgb = zeph_testing::gradient(20, 12);
  Picture rgba = zeph_testing::gradient(20, 12, 4);
  for (std::size_t i = 3; i < rgba.pixels.size(); i += 4)
    rgba.pixels[i] = 128;  // encoders drop opaque alpha
  std::vector<std::uint16_t> wide(20 * 12 * 3, 40000);
  // The layout is what the decoder hands back, which can differ from what the file stores: the
  // gray JPEG is expected as Rgb8 and the opaque GIF as Rgba8.
  const std::vector<FormatCase> cases = {
      {"a.jpg", zeph_testing::encode_jpeg(rgb), PixelLayout::Rgb8, 20, 12},
      {"gray.jpeg", zeph_testing::encode_jpeg(zeph_testing::gradient(20, 12, 1)), PixelLayout::Rgb8,
       20, 12},
      {"a.png", zeph_testing::encode_png(rgb), PixelLayout::Rgb8, 20, 12},
      {"ga.png", zeph_testing::encode_png(zeph_testing::gradient(20, 12, 2)),
       PixelLayout::GrayAlpha8, 20, 12},
      {"deep.png", zeph_testing::encode_png16(20, 12, 3, wide), PixelLayout::Rgb16, 20, 12},
      {"a.gif", encode_gif(20, 12), PixelLayout::Rgba8, 20, 12},
      {"a.bmp", encode_bmp(rgb), PixelLayout::Rgb8, 20, 12},
      {"a.tif", zeph_testing::encode_tiff(rgb), PixelLayout::Rgb8, 20, 12},
      {"a.tiff", zeph_testing::encode_tiff(rgba), PixelLayout::Rgba8, 20, 12},
      {"a.webp", zeph_testing::encode_webp(rgb), PixelLayout::Rgb8, 20, 12},
      {"alpha.webp", zeph_testing::encode_webp(rgba), PixelLayout::Rgba8, 20, 12},
      {"a.ico", encode_ico_png(rgba), PixelLayout::Rgba8, 20, 12},
      {"dib.ico", encode_ico_dib(), PixelLayout::Rgba8, 4, 4},
      {"a.ppm", encode_pnm(rgb), PixelLayout::Rgb8, 20, 12},
      {"a.hdr", encode_hdr(20, 12), PixelLayout::RgbF32, 20, 12},
      {"a.exr", encode_exr(20, 12), PixelLayout::RgbaF32, 20, 12},
      {"a.qoi", encode_qoi(rgba), PixelLayout::Rgba8, 20, 12},
      {"a.ff", encode_farbfeld(20, 12), PixelLayout::Rgba16, 20, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_image(dir.write(c.name, c.bytes));
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->layout, c.layout);
    EXPECT_EQ(img->width, c.width);
    EXPECT_EQ(img->height, c.height);
    // Summing the three buffers checks the sample count without knowing which one the layout uses,
    // and fails if a second buffer is filled as well.
    EXPECT_EQ(img->u8.size() + img->u16.size() + img->f32.size(), img->sample_count());
  }
}

// Byte-for-byte comparison catches swapped channels, flipped rows and leftover row padding. The
// odd width of 9 matters here: it forces padding in the BMP, which a width of 20 would not.
TEST(DecodeImage, LosslessFormatsKeepTheirSamples) {
  TempDir dir;
  Picture rgb = zeph_testing::gradient(9, 7);
  Picture rgba = zeph_testing::gradient(9, 7, 4);
  for (const auto& [name, bytes, pic] : std::vector<std::tuple<std::string, std::string, Picture>>{
           {"a.png", zeph_testing::encode_png(rgb), rgb},
           {"a.bmp", encode_bmp(rgb), rgb},
           {"a.ppm", encode_pnm(rgb), rgb},
           {"a.tif", zeph_testing::encode_tiff(rgb), rgb},
           {"a.webp", zeph_testing::encode_webp(rgb), rgb},
           {"a.qoi", encode_qoi(rgba), rgba}}) {
    SCOPED_TRACE(name);
    auto img = decode_image(dir.write(name, bytes));
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->u8, pic.pixels);
  }
  std::vector<std::uint16_t> wide(9 * 7);
  // Values run from 7 to 62007, which fits 16 bits, and differ for each pixel, so narrowing to 8
  // bits or swapping the bytes would show.
  for (std::size_t i = 0; i < wide.size(); ++i) wide[i] = static_cast<std::uint16_t>(i * 1000 + 7);
  auto deep = decode_image(dir.write("g16.png", zeph_testing::encode_png16(9, 7, 1, wide)));
  ASSERT_TRUE(deep.has_value()) << deep.error();
  EXPECT_EQ(deep->layout, PixelLayout::Gray16);
  EXPECT_EQ(deep->u16, wide);

  auto exr = decode_image(dir.write("a.exr", encode_exr(3, 2)));
  ASSERT_TRUE(exr.has_value()) << exr.error();
  EXPECT_FLOAT_EQ(exr->f32[0], 0.5f);
  EXPECT_FLOAT_EQ(exr->f32[1], 1.5f);
  auto anim = decode_image(dir.write("anim.webp", encode_animated_webp(6, 4)));
  ASSERT_TRUE(anim.has_value()) << anim.error();
  EXPECT_EQ(anim->layout, PixelLayout::Rgba8);
  EXPECT_EQ(std::vector<std::uint8_t>(anim->u8.begin(), anim->u8.begin() + 4),
            (std::vector<std::uint8_t>{255, 0, 0, 255}));  // the first frame
  auto ico = decode_image(dir.write("dib.ico", encode_ico_dib()));
  ASSERT_TRUE(ico.has_value()) << ico.error();
  EXPECT_EQ(std::vector<std::uint8_t>(ico->u8.begin(), ico->u8.begin() + 4),
            (std::vector<std::uint8_t>{0x10, 0x20, 0x30, 0x80}));
  auto hdr = decode_image(dir.write("a.hdr", encode_hdr(3, 2)));
  ASSERT_TRUE(hdr.has_value()) << hdr.error();
  EXPECT_FLOAT_EQ(hdr->f32[0], 1.0f);
  EXPECT_FLOAT_EQ(hdr->f32[2], 0.25f);
}

// A gray picture tells the two paths apart: the fast JPEG decoder returns three channels, the
// general one keeps a single channel.
TEST(DecodeImage, RoutesByExtensionThenByContent) {
  TempDir dir;
  std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::gradient(16, 8, 1));
  std::string png = zeph_testing::encode_png(zeph_testing::gradient(16, 8, 1));
  LogCapture logs;

  // Upper-case extension: the fast path (RGB even for a gray JPEG).
  auto fast = decode_image(dir.write("photo.JPG", jpeg));
  ASSERT_TRUE(fast.has_value()) << fast.error();
  EXPECT_EQ(fast->layout, PixelLayout::Rgb8);
  EXPECT_TRUE(logs.contains("decode_turbojpeg "));
  // The capture gathers lines for the whole test, so this absence has to be checked before a later
  // call goes through the general decoder.
  EXPECT_FALSE(logs.contains("decode(magic)"));

  // ".jpe" is not a JPEG extension: the general decoder reads it (gray stays gray).
  auto sniffed = decode_image(dir.write("photo.jpe", jpeg));
  ASSERT_TRUE(sniffed.has_value()) << sniffed.error();
  EXPECT_EQ(sniffed->layout, PixelLayout::Gray8);

  // A PNG named .jpg: the fast decoder's failure leaves no trace.
  auto png_named_jpg = decode_image(dir.write("really-png.jpg", png));
  ASSERT_TRUE(png_named_jpg.has_value()) << png_named_jpg.error();
  EXPECT_EQ(png_named_jpg->layout, PixelLayout::Gray8);
  auto path = (dir / "really-png.jpg").string();
  // The path is part of the expected line, so the earlier success of photo.jpe cannot satisfy this
  // check.
  EXPECT_TRUE(logs.contains(fmt::format("decode(magic) {} 16x8 in ", path)));

  auto notes = decode_image(dir.write("notes.txt", "just some words\n"));
  ASSERT_FALSE(notes.has_value());
  EXPECT_EQ(
      notes.error(),
      fmt::format("decode failed {}: magic 無法識別 (The image format could not be determined)",
                  (dir / "notes.txt").string()));
  // Covers every call above, the failed ones included: falling back from one decoder to the next
  // must not log above debug level.
  for (const auto& line : logs.lines()) {
    EXPECT_EQ(line.target, "zeph_core::decode");
    EXPECT_EQ(line.level, Level::Debug);
  }
}

TEST(DecodeImage, BadFilesGiveOneErrorEach) {
  TempDir dir;
  std::string png = zeph_testing::encode_png(zeph_testing::gradient(64, 64));
  std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::gradient(64, 64));
  // A JPEG header declaring 65500 x 65500: SOF0 width and height patched.
  std::string huge = jpeg;
  auto sof = huge.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  // After the two marker bytes come a 2-byte length and a 1-byte precision, so the height sits at
  // +5 and +6 and the width at +7 and +8. 0xFFDC is 65500.
  huge[sof + 5] = huge[sof + 7] = '\xFF';
  huge[sof + 6] = huge[sof + 8] = '\xDC';
  // A PNG header declaring 65500 x 65500, with its CRC fixed so the size is what fails.
  std::string big_png = png;
  // The 8-byte signature, 4-byte length and 4-byte type put the width at 16 and the height at 20.
  // The checksum at 29 covers the type and the 13 data bytes, 17 bytes from offset 12.
  for (int i : {16, 20}) big_png.replace(i, 4, be32(65500));
  big_png.replace(29, 4, be32(crc32(big_png.substr(12, 17))));

  // expected_tail is matched only against the start of what follows the path, so a case can leave
  // a library's own wording open and pin just the decoder's label.
  struct Case {
    const char* name;
    std::string bytes;
    std::string expected_tail;
  };
  const std::vector<Case> cases = {
      {"empty.jpg", "", "magic 無法識別 (The image format could not be determined)"},
      {"empty.png", "", "magic 無法識別 (The image format could not be determined)"},
      {"cut.png", png.substr(0, png.size() / 2), "magic 無法識別 (unexpected end of PNG data)"},
      {"cut.jpg", jpeg.substr(0, 100), "magic 無法識別 ("},
      {"huge.jpg", huge, "magic 無法識別 (image of 65500x65500 pixels exceeds the memory limit)"},
      {"huge.png", big_png,
       "magic 無法識別 (image of 65500x65500 pixels exceeds the memory limit)"},
      {"junk.heic",
       "\0\0\0\x18"
       "ftypheic"
       "xxxxxxxxxxxxxxxx",
       "HEIC(heic) "},
      {"junk.avif", "not an avif at all", "AVIF(avif) not an AVIF file"},
      {"junk.nef", "definitely not a raw file", "RAW(nef) "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_image(dir.write(c.name, c.bytes));
    ASSERT_FALSE(img.has_value());
    std::string prefix = fmt::format("decode failed {}: ", (dir / c.name).string());
    // rfind with position 0 is a starts-with test. It has to be an ASSERT, because substr below
    // throws when the message is shorter than the prefix.
    ASSERT_EQ(img.error().rfind(prefix, 0), 0u) << img.error();
    EXPECT_EQ(img.error().substr(prefix.size(), c.expected_tail.size()), c.expected_tail)
        << img.error();
  }

  // A file that cannot be opened reports the system's reason, without the label of a decoder.
  auto missing = decode_image(dir / "missing.png");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), fmt::format("decode failed {}: No such file or directory (os error 2)",
                                         (dir / "missing.png").string()));
}

// On Linux ru_maxrss is in KiB. It is a high-water mark for the process and does not fall when
// memory is freed.
long peak_rss_kib() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

TEST(DecodeImage, HugeHeadersFailWithinAMemoryCap) {
  // Headers that declare 65500 x 65500 pictures (12.8 GB of RGB): the peak memory of the
  // process must not move by more than a fraction of that.
  TempDir dir;
  std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::gradient(32, 32));
  auto sof = jpeg.find("\xFF\xC0");
  jpeg[sof + 5] = jpeg[sof + 7] = '\xFF';
  jpeg[sof + 6] = jpeg[sof + 8] = '\xDC';
  // Each file is little more than a header, so memory growth would come from trusting the declared
  // size.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"huge.jpg", jpeg},
      {"huge.qoi", "qoif" + be32(65500) + be32(65500) + '\x04' + '\x00'},
      {"huge.ff", "farbfeld" + be32(65500) + be32(65500)},
      {"huge.bmp", "BM" + le32(0) + le32(0) + le32(54) + le32(40) + le32(65500) + le32(65500) +
                       le16(1) + le16(24) + std::string(24, '\0')},
      {"huge.hdr", "#?RADIANCE\n\n-Y 65500 +X 65500\n"},
  };
  long before = peak_rss_kib();
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    auto img = decode_image(dir.write(name, bytes));
    ASSERT_FALSE(img.has_value());
    EXPECT_NE(img.error().find("exceeds the memory limit"), std::string::npos) << img.error();
  }
  // 256 * 1024 KiB is 256 MiB, about two percent of what one such picture would need.
  EXPECT_LT(peak_rss_kib() - before, 256 * 1024);
}

// A real EXR whose data window is made to claim w x h: its header stays whole, its few
// hundred bytes cannot hold such a picture.
std::string exr_claiming(int w, int h) {
  std::string bytes = encode_exr(8, 8);
  // An EXR attribute is its name, its type, a 4-byte size and then the value, with a zero after
  // both strings; the explicit length of 17 keeps those zeros. The box is xMin, yMin, xMax, yMax,
  // so xMax lies 8 bytes into the value and yMax 12. Both are inclusive, which is why 4000 is
  // stored as 3999.
  const std::string key("dataWindow\0box2i\0", 17);
  const auto at = bytes.find(key);
  // An empty result means the attribute was not found; the test asserts against it before
  // decoding, so a failed patch is not taken for a refusal.
  if (at == std::string::npos) return {};
  bytes.replace(at + key.size() + 4 + 8, 4, le32(static_cast<std::uint32_t>(w - 1)));
  bytes.replace(at + key.size() + 4 + 12, 4, le32(static_cast<std::uint32_t>(h - 1)));
  return bytes;
}

// Refused by the header walk, before the library builds an offset table or a picture for the
// claim (and so whatever the name: the content decides).
TEST(DecodeImage, AnExrClaimingMoreThanItsBytesHoldIsRefusedByItsHeader) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    const char* reason;
  };
  // Each claim meets a different check. The tall one has few pixels but many rows: at 16 rows a
  // block, 20000 rows need 1250 offsets of 8 bytes, 10000 bytes in a file of a few hundred. The
  // .jpg name shows that the extension does not bypass the check.
  const std::vector<Case> cases = {
      {"wide.exr", exr_claiming(4000, 4000), "EXR of 4000x4000 pixels is larger than its"},
      {"named.jpg", exr_claiming(4000, 4000), "EXR of 4000x4000 pixels is larger than its"},
      {"tall.exr", exr_claiming(16, 20000), "EXR offset table runs past the end of the file"},
      {"over.exr", exr_claiming(60000, 60000), "exceeds the memory limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    auto img = decode_image(dir.write(c.name, c.bytes));
    ASSERT_FALSE(img.has_value());
    EXPECT_NE(img.error().find(c.reason), std::string::npos) << img.error();
  }
  // The control case: patching in the true size must leave a file that decodes, so the refusals
  // above come from the claimed sizes.
  auto whole = decode_image(dir.write("whole.exr", exr_claiming(8, 8)));
  EXPECT_TRUE(whole.has_value()) << whole.error();
}

// A JPEG whose data ends early is no photo to compare: libjpeg would fill the rest with grey.
// One that lacks only its end marker, or a picture above the one size limit of every decoder,
// is told apart.
TEST(DecodeImage, AJpegCutShortFailsInEveryJpegPath) {
  TempDir dir;
  const std::string whole = zeph_testing::encode_jpeg(zeph_testing::photo_like(640, 480));
  struct Case {
    const char* name;
    std::string bytes;
    bool decodes;
  };
  const std::vector<Case> cases = {
      {"half.jpg", whole.substr(0, whole.size() / 2), false},
      {"most.jpg", whole.substr(0, whole.size() * 9 / 10), false},
      {"no_end_marker.jpg", whole.substr(0, whole.size() - 2), true},
      {"whole.jpg", whole, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_image(dir.write(c.name, c.bytes));
    EXPECT_EQ(img.has_value(), c.decodes) << (img ? "" : img.error());
    if (!c.decodes && !img) {
      EXPECT_NE(img.error().find("the picture is cut short"), std::string::npos) << img.error();
    }
  }
  // A 20000 x 20000 gray PNG fits the memory limit at one byte a pixel, but not the limit on
  // pixels that every decoder keeps.
  const std::string png = zeph_testing::encode_png(zeph_testing::gradient(4, 4, 1));
  std::string big = png;
  // Same header offsets as for the other patched PNGs. 20000 x 20000 is 400 million pixels, 400 MB
  // at one byte each.
  for (int i : {16, 20}) big.replace(i, 4, be32(20000));
  big.replace(29, 4, be32(crc32(big.substr(12, 17))));
  auto bomb = decode_image(dir.write("bomb.png", big));
  ASSERT_FALSE(bomb.has_value());
  EXPECT_NE(bomb.error().find("image of 20000x20000 pixels exceeds the memory limit"),
            std::string::npos)
      << bomb.error();
}

// The extension names a camera raw, but the content is TIFF and the general decoder is tried
// first. The full 24 x 16 shows that the half-size raw path was not used.
TEST(DecodeImage, DngThatTheGeneralDecoderReadsIsTakenAsIs) {
  TempDir dir;
  auto img = decode_image(
      dir.write("cam.dng", zeph_testing::encode_tiff(zeph_testing::gradient(24, 16), true)));
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Rgb8);
  EXPECT_EQ(img->width, 24u);
  EXPECT_EQ(img->height, 16u);
}

TEST(DecodeImage, NonTiffRawIsDemosaicedAtHalfSize) {
  // LibRaw knows some headerless sensor dumps by their exact size: 786432 bytes is a
  // 1024 x 768 8-bit Bayer frame (AVT F-080C).
  TempDir dir;
  std::string raw(786432, '\0');
  std::mt19937 rng(7);
  // Sample values stay between 64 and 191, and the fixed seed gives the same frame on every run.
  for (auto& c : raw) c = static_cast<char>(64 + rng() % 128);
  LogCapture logs;
  auto img = decode_image(dir.write("frame.raw", raw));
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->layout, PixelLayout::Rgb8);
  // Half of 1024 x 768 is 512 x 384: one output pixel for each 2 x 2 cell of the sensor pattern.
  EXPECT_EQ(img->width, 512u);
  EXPECT_EQ(img->height, 384u);
  EXPECT_TRUE(
      logs.contains(fmt::format("decode(raw/raw) {} 512x384 in ", (dir / "frame.raw").string())));
}

TEST(DecodeImage, FilesOverTheReadCapAreRefused) {
  TempDir dir;
  auto path = dir / "disk.raw";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // Extends the file to 2 GiB plus one byte, 2147483649, without writing data, so the test needs
    // almost no disk space.
    ASSERT_EQ(ftruncate(fileno(f), (off_t{2} << 30) + 1), 0);  // sparse
    std::fclose(f);
  }
  auto img = decode_image(path);
  ASSERT_FALSE(img.has_value());
  EXPECT_EQ(img.error(),
            fmt::format("decode failed {}: file too large (2147483649 bytes)", path.string()));
}

TEST(DecodeImage, DamagedFilesPrintNothing) {
  // Every codec's complaints must become error texts, never lines on standard error.
  TempDir dir;
  Picture rgb = zeph_testing::gradient(24, 16);
  std::vector<std::pair<std::string, std::string>> good = {
      {"jpg", zeph_testing::encode_jpeg(rgb)},
      {"jpeg", zeph_testing::encode_jpeg(rgb, {.progressive = true})},
      {"png", zeph_testing::encode_png(rgb)},
      {"gif", encode_gif(24, 16)},
      {"tif", zeph_testing::encode_tiff(rgb)},
      {"webp", zeph_testing::encode_webp(rgb)},
      {"exr", encode_exr(24, 16)},
      {"bmp", encode_bmp(rgb)},
      {"nef", "II*\0" + std::string(600, '\x11')},
  };
  if (auto heic = zeph_testing::encode_heic(rgb)) good.push_back({"heic", *heic});
  if (auto avif = zeph_testing::encode_avif(rgb)) good.push_back({"avif", *avif});

  std::fflush(stderr);
  // Codec libraries may write to descriptor 2 directly, so the descriptor itself is redirected and
  // the original kept for restoring. The flush before it keeps earlier buffered text out of the
  // capture.
  int saved = dup(2);
  auto captured = dir / "stderr.txt";
  int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Fails before the redirection starts. Between the two dup2 calls there is no ASSERT, since an
  // early return there would leave standard error pointing at the file.
  ASSERT_GE(fd, 0);
  dup2(fd, 2);
  std::mt19937 rng(2024);
  int failures = 0;
  for (const auto& [ext, bytes] : good) {
    for (int variant = 0; variant < 6; ++variant) {
      std::string bad = bytes;
      if (variant < 3) {
        // Variants 0, 1 and 2 keep a quarter, a half and three quarters of the file.
        bad.resize(bad.size() * (variant + 1) / 4);  // truncated
      } else {
        // Eight changes at offset 16 or later leave the leading signature intact, so the matching
        // codec still gets the data. The XOR value is 1 to 255, never 0, so each step alters a
        // byte.
        for (int k = 0; k < 8; ++k)
          bad[16 + rng() % (bad.size() - 16)] ^= static_cast<char>(1 + rng() % 255);
      }
      auto img = decode_image(dir.write("bad." + ext, bad));
      failures += !img.has_value();
    }
  }
  // Flushed while descriptor 2 still points at the file, so text buffered during the loop is
  // counted too.
  std::fflush(stderr);
  dup2(saved, 2);
  ::close(saved);
  ::close(fd);
  EXPECT_EQ(zeph_testing::read_file(captured), "");
  // Guards against an empty proof: if no damaged file failed, silence would say nothing about
  // error handling.
  EXPECT_GT(failures, 0);
}

// Decodes each file once on a single thread, then again from six threads in three rounds, and
// expects the same outcome each time. The broken files are there so that error texts are compared
// under load as well.
TEST(DecodeImage, ManyThreadsAtOnce) {
  TempDir dir;
  Picture rgb = zeph_testing::gradient(40, 30);
  std::vector<std::filesystem::path> files = {
      dir.write("a.jpg", zeph_testing::encode_jpeg(rgb)),
      dir.write("b.png", zeph_testing::encode_png(rgb)),
      dir.write("c.gif", encode_gif(40, 30)),
      dir.write("d.tif", zeph_testing::encode_tiff(rgb)),
      dir.write("e.webp", zeph_testing::encode_webp(rgb)),
      dir.write("f.exr", encode_exr(40, 30)),
      dir.write("g.jpg", "broken"),
      dir.write("h.tif", "II*\0garbage"),
  };
  if (auto heic = zeph_testing::encode_heic(rgb)) files.push_back(dir.write("i.heic", *heic));
  // Turns success and failure alike into one string, so a single comparison covers size, layout,
  // sample count and error text.
  auto summary = [](const std::expected<DecodedImage, std::string>& r) {
    return r ? fmt::format("{}x{} {} {}", r->width, r->height, static_cast<int>(r->layout),
                           r->u8.size() + r->u16.size() + r->f32.size())
             : r.error();
  };
  std::vector<std::string> expected;
  for (const auto& f : files) expected.push_back(summary(decode_image(f)));

  // One result list per thread, all created before the threads start, so each thread appends to
  // its own and no lock is needed.
  std::vector<std::vector<std::string>> got(6);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < got.size(); ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; ++round)
        for (const auto& f : files) got[t].push_back(summary(decode_image(f)));
    });
  for (auto& th : threads) th.join();
  // Results repeat the file order once per round, so the index wraps: with 8 files, result 10
  // belongs to file 2.
  for (const auto& g : got)
    for (std::size_t i = 0; i < g.size(); ++i) EXPECT_EQ(g[i], expected[i % files.size()]);
}

}  // namespace
}  // namespace zeph_core::decode
