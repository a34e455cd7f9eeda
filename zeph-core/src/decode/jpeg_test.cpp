/*
 * Checks the JPEG decoders against pictures encoded on the spot by the fixtures, so no sample
 * files are needed. The tests cover the fast decoder, the full decode with its fallback, the
 * preview decode and the area averaging that both sizing routes end in. Error texts are compared
 * whole and log lines by their start, which makes the wording part of what is tested. Pixels that
 * went through lossy coding are compared with a tolerance.
 */
#include <array>
#include <cstdlib>
#include <random>

#include <gtest/gtest.h>

#include "decode/area_fit.h"
#include "decode/decode_image.h"
#include "decode/jpeg_fast.h"
#include "decode/jpeg_scaled.h"
#include "testing/image_fixtures.h"
#include "testing/log_capture.h"
#include "testing/picture_look.h"
#include "testing/temp_dir.h"

namespace zeph_core::decode {
namespace {

using zeph_testing::JpegEncoding;
using zeph_testing::LogCapture;
using zeph_testing::TempDir;

// The span borrows the string's bytes. A temporary string may be passed when the decode call is in
// the same full expression, since it lives until that expression ends.
std::span<const std::uint8_t> span_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

std::string fast_prefix(const std::filesystem::path& p) {
  return fmt::format("decode(turbojpeg) failed {}: ", p.string());
}

TEST(JpegFast, DecodesToRgbAndLogsItsTiming) {
  // Must exist before the decodes whose log lines it is to catch.
  LogCapture logs;
  auto pic = zeph_testing::gradient(40, 30);
  for (bool progressive : {false, true}) {
    auto img = decode_jpeg_fast("p.jpg", span_of(zeph_testing::encode_jpeg(
                                             pic, {.quality = 95, .progressive = progressive})));
    ASSERT_TRUE(img.has_value()) << img.error();
    EXPECT_EQ(img->layout, PixelLayout::Rgb8);
    EXPECT_EQ(img->u8.size(), 40u * 30 * 3);
    // Lossy, but close: the middle pixel.
    EXPECT_NEAR(img->u8[(15 * 40 + 20) * 3], pic.at(20, 15)[0], 6);
  }
  // The expected text stops before the number of milliseconds, which differs from run to run.
  EXPECT_TRUE(logs.contains("decode_turbojpeg p.jpg 40x30 in "));
}

TEST(JpegFast, CmykIsConvertedToRgb) {
  // Adobe CMYK of pure colours: a colour inversion or K taken as alpha would show here.
  struct Case {
    std::vector<std::uint8_t> rgb;
  };
  for (const auto& colour : std::vector<std::vector<std::uint8_t>>{
           {255, 0, 0}, {0, 128, 255}, {40, 200, 90}, {255, 255, 255}, {0, 0, 0}}) {
    SCOPED_TRACE(fmt::format("{}", fmt::join(colour, ",")));
    auto bytes = zeph_testing::encode_jpeg(zeph_testing::solid(16, 16, colour),
                                           {.quality = 100, .cmyk = true});
    auto img = decode_jpeg_fast("c.jpg", span_of(bytes));
    ASSERT_TRUE(img.has_value()) << img.error();
    ASSERT_EQ(img->layout, PixelLayout::Rgb8);
    // The offset 8 * 16 * 3 + 8 * 3 = 408 is the centre pixel (8, 8) of the solid square. An
    // inverted channel of 255 or 0 would be off by 255, far beyond the tolerance of 6.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(img->u8[8 * 16 * 3 + 8 * 3 + c], colour[c], 6) << c;
  }
}

TEST(JpegFast, RefusesWhatItMustNotDecode) {
  auto pic = zeph_testing::gradient(48, 32);
  std::string baseline = zeph_testing::encode_jpeg(pic);
  std::string wide = baseline;
  // Finds the baseline frame header. After the marker come two bytes of length, one of precision
  // and two of height, so the width sits at offsets 7 and 8, high byte first. The picture must be
  // encoded as baseline for this marker to be there.
  auto sof = wide.find("\xFF\xC0");
  wide[sof + 7] = '\x40';  // width 16384 + 1 would be 0x4001
  wide[sof + 8] = '\x01';

  struct Case {
    const char* name;
    std::string bytes;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"wide", wide, "image of 16385x32 pixels exceeds the limit of 16384x16384"},
      {"scans", zeph_testing::encode_jpeg(pic, {.many_scans = true}),
       "progressive JPEG has more scans than the limit of 100"},
      {"empty", "", "Empty input file"},
      {"png", zeph_testing::encode_png(pic), "Not a JPEG file: starts with 0x89 0x50"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto img = decode_jpeg_fast("x.jpg", span_of(c.bytes));
    ASSERT_FALSE(img.has_value());
    // The whole text is compared, so each case must be refused for its own reason and not merely
    // fail.
    EXPECT_EQ(img.error(), fast_prefix("x.jpg") + c.expected);
  }
  // Tables only, no picture.
  std::string tables = baseline.substr(0, baseline.find("\xFF\xC0")) + "\xFF\xD9";
  // Cutting before the frame header and adding the end-of-image marker leaves a file that still
  // starts like a JPEG. It therefore gets past the signature check that stops the PNG case and
  // fails for lack of a header.
  auto none = decode_jpeg_fast("t.jpg", span_of(tables));
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), fast_prefix("t.jpg") + "info 讀取失敗");

  auto missing = decode_jpeg_file("/nonexistent/m.jpg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            fast_prefix("/nonexistent/m.jpg") + "No such file or directory (os error 2)");
}

TEST(JpegScaled, ScaleRule) {
  struct Case {
    std::uint32_t w, h, target;
    unsigned s;
  };
  // One side reaching the target is enough, and equality counts: 3000x4000 at 1/8 is 375x500,
  // which meets 500 by its height. 600x400 gives 75, 150 and 300 for its width, all short of 320,
  // so it stays at full size.
  for (const auto& c : std::vector<Case>{{4000, 3000, 320, 1},
                                         {2000, 1500, 320, 2},
                                         {1000, 800, 320, 4},
                                         {3000, 4000, 500, 1},
                                         {2553, 100, 320, 1},
                                         {2552, 100, 320, 2},
                                         {600, 400, 320, 8},
                                         {100, 100, 2560, 8}}) {
    EXPECT_EQ(jpeg_scale_for_target(c.w, c.h, c.target), c.s)
        << c.w << "x" << c.h << " -> " << c.target;
  }
}

TEST(JpegScaled, FastPathShrinksOrKeeps) {
  TempDir dir;
  LogCapture logs;
  auto p =
      dir.write("big.jpg", zeph_testing::encode_jpeg(zeph_testing::checkerboard(1600, 1200, 1)));
  auto img = decode_jpeg_scaled(p, 320);
  ASSERT_TRUE(img.has_value()) << img.error();
  EXPECT_EQ(img->width, 320u);
  EXPECT_EQ(img->height, 240u);
  EXPECT_EQ(img->layout, PixelLayout::Rgb8);
  // Area averaging of a one-pixel checkerboard: mid gray everywhere.
  EXPECT_NEAR(img->u8[(120 * 320 + 160) * 3], 128, 12);

  // Both sides are below the target of 2560, so the picture must come back at its own size, not
  // enlarged.
  auto small = dir.write("small.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(1000, 800)));
  auto kept = decode_jpeg_scaled(small, 2560);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(kept->width, 1000u);
  EXPECT_EQ(kept->height, 800u);
  EXPECT_TRUE(logs.contains(
      fmt::format("decode_scaled(turbojpeg) {} 1000x800 -> keep in ", small.string())));
}

TEST(JpegScaled, FallsBackToTheScalingDecoder) {
  // More than 100 scans: the fast decoder refuses, the scaling decoder reads it at 1/4. The
  // preview decode has the fast decoder's limits and falls back the same way.
  TempDir dir;
  auto p = dir.write("scans.jpg", zeph_testing::encode_jpeg(zeph_testing::gradient(2000, 1500),
                                                            {.many_scans = true}));
  for (auto* decode : {&decode_jpeg_scaled, &decode_jpeg_preview}) {
    // A fresh capture for each function, so the log line of the first cannot satisfy the check on
    // the second.
    LogCapture logs;
    auto img = decode(p, 320);
    ASSERT_TRUE(img.has_value()) << img.error();
    // 1/8 would give a width of 250, short of 320, so 1/4 is chosen. The sides stay at 500x375
    // because the fallback does not go on to fit the target.
    EXPECT_EQ(img->width, 500u);
    EXPECT_EQ(img->height, 375u);
    EXPECT_EQ(img->layout, PixelLayout::Rgb8);
    // The line has no decoder tag in brackets after decode_scaled, which tells the scaling
    // decoder's output from a picture kept by the fast route.
    EXPECT_TRUE(
        logs.contains(fmt::format("decode_scaled {} 2000x1500 -> 500x375 in ", p.string())));
  }
}

TEST(JpegScaled, ErrorTexts) {
  // The preview decode words its failures as the scaled decode does.
  for (auto* decode : {&decode_jpeg_scaled, &decode_jpeg_preview}) {
    TempDir dir;
    // Rebuilds the start of the error text with the full path, as the directory differs in each
    // round.
    auto prefix = [&](const char* n) {
      return fmt::format("decode(scaled) failed {}: ", (dir / n).string());
    };
    auto missing = decode(dir / "missing.jpg", 320);
    ASSERT_FALSE(missing.has_value());
    // Both functions first fail to read the file and then fail again in the scaling decoder, whose
    // open supplies this reason.
    EXPECT_EQ(missing.error(), prefix("missing.jpg") + "No such file or directory (os error 2)");

    auto text = decode(dir.write("text.jpg", "hello there"), 320);
    ASSERT_FALSE(text.has_value());
    // 0x68 and 0x65 are the letters "he" that the text starts with. The word "header" names the
    // stage at which the decoder stopped.
    EXPECT_EQ(text.error(), prefix("text.jpg") + "header Not a JPEG file: starts with 0x68 0x65");

    std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::gradient(64, 64));
    // Valid up to the frame header, then ended, so the decoder finds no picture header and reports
    // that instead of a bad signature.
    std::string tables = jpeg.substr(0, jpeg.find("\xFF\xC0")) + "\xFF\xD9";
    auto none = decode(dir.write("tables.jpg", tables), 320);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), prefix("tables.jpg") + "header 讀取失敗");
  }
}

TEST(JpegPreview, LooksLikeTheFullDecodeAtEveryScale) {
  // The DCT-scaled decode shrunk as it goes against the full decode shrunk afterwards.
  struct Case {
    std::uint32_t w, h, target;  // scale: 1600 at 320 -> 1/4, 700 -> 1/2, 1000 -> 1/1
    JpegEncoding enc;
  };
  TempDir dir;
  for (const auto& c : std::vector<Case>{{1600, 1200, 320, {}},
                                         {1200, 1600, 700, {}},
                                         {1600, 1200, 1000, {}},
                                         {1600, 1200, 320, {.progressive = true}},
                                         {1600, 1200, 700, {.cmyk = true}}}) {
    const std::string label =
        fmt::format("{}x{} -> {}{}{}", c.w, c.h, c.target, c.enc.progressive ? " progressive" : "",
                    c.enc.cmyk ? " cmyk" : "");
    // The same name is written anew for each case, so both decodes below must finish before the
    // next round.
    auto p = dir.write("look.jpg", zeph_testing::encode_jpeg(zeph_testing::tiles(c.w, c.h), c.enc));
    auto preview = decode_jpeg_preview(p, c.target);
    auto full = decode_jpeg_scaled(p, c.target);
    ASSERT_TRUE(preview.has_value()) << preview.error() << " " << label;
    ASSERT_TRUE(full.has_value()) << full.error();
    // The decoders use fit_size too, so this checks that they follow it; the rounding itself is
    // pinned by the AreaFit tests.
    const auto [w, h] = fit_size(c.w, c.h, c.target);
    EXPECT_EQ(preview->width, w) << label;
    EXPECT_EQ(preview->height, h) << label;
    EXPECT_EQ(preview->layout, PixelLayout::Rgb8) << label;
    // A comparison by look, not byte for byte: reducing in the DCT and then averaging gives
    // slightly different pixels from averaging the full decode.
    EXPECT_EQ(zeph_testing::look_difference(*preview, *full, 1.0, 3.0), "") << label;
  }
}

TEST(JpegPreview, KeepsSmallPicturesAndGray) {
  TempDir dir;
  LogCapture logs;
  auto small = dir.write("small.jpg", zeph_testing::encode_jpeg(zeph_testing::tiles(1000, 800)));
  // No reduced scale reaches 2560 from 1000x800, so the preview decodes at 8/8 and its sink keeps
  // the rows unchanged.
  auto kept = decode_jpeg_preview(small, 2560);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  auto full = decode_jpeg_scaled(small, 2560);
  ASSERT_TRUE(full.has_value()) << full.error();
  EXPECT_EQ(kept->u8, full->u8);  // no scaling at all: the same pixels
  EXPECT_TRUE(logs.contains(
      fmt::format("decode_scaled(turbojpeg) {} 1000x800 -> keep in ", small.string())));

  auto gray_pic = zeph_testing::blank(800, 600, 1);
  // Squares of 50 pixels alternate between 0 and 200: (60, 10) gives (1 + 0) % 2 and is 200, (60,
  // 60) gives (1 + 1) % 2 and is 0.
  for (std::uint32_t y = 0; y < 600; ++y)
    for (std::uint32_t x = 0; x < 800; ++x) gray_pic.at(x, y)[0] = ((x / 50 + y / 50) % 2) * 200;
  // For a target of 300 the widths tried are 100, 200 and 400, so the decoder delivers 400x300 and
  // the sink shrinks that to 300x225.
  auto gray = decode_jpeg_preview(dir.write("gray.jpg", zeph_testing::encode_jpeg(gray_pic)), 300);
  ASSERT_TRUE(gray.has_value()) << gray.error();
  EXPECT_EQ(gray->layout, PixelLayout::Gray8);
  EXPECT_EQ(gray->width, 300u);
  EXPECT_EQ(gray->height, 225u);
}

TEST(AreaFit, SizesRoundAndStayPositive) {
  EXPECT_EQ(fit_size(4000, 3000, 320), (std::pair<std::uint32_t, std::uint32_t>{320, 240}));
  EXPECT_EQ(fit_size(3000, 4000, 320), (std::pair<std::uint32_t, std::uint32_t>{240, 320}));
  // The height would be 3 / 10 = 0.3 and round to nothing; it is raised to 1 so that the picture
  // keeps a row.
  EXPECT_EQ(fit_size(1000, 3, 100), (std::pair<std::uint32_t, std::uint32_t>{100, 1}));
  EXPECT_EQ(fit_size(333, 1000, 100), (std::pair<std::uint32_t, std::uint32_t>{33, 100}));
}

TEST(AreaFit, MatchesCoverageAveraging) {
  // Against a direct computation of each output pixel's coverage-weighted mean.
  const unsigned seed = 99;
  // The standard fixes this generator's output, so a seed gives the same bytes on each platform
  // and a failure can be repeated.
  std::mt19937 rng(seed);
  // Source sides, output sides, channels. Among the cases are a whole picture averaged into one
  // pixel, equal sides where nothing may change, and 20 to 19 columns, where nearly each output
  // pixel straddles two source pixels.
  for (auto [sw, sh, dw, dh, ch] : std::vector<std::array<std::uint32_t, 5>>{{37, 23, 10, 7, 3},
                                                                             {60, 45, 17, 13, 3},
                                                                             {5, 5, 1, 1, 3},
                                                                             {64, 3, 13, 1, 3},
                                                                             {9, 9, 9, 9, 3},
                                                                             {41, 29, 16, 3, 4},
                                                                             {33, 50, 7, 20, 1},
                                                                             {20, 11, 19, 4, 2},
                                                                             {50, 40, 32, 25, 3}}) {
    DecodedImage src;
    src.width = sw;
    src.height = sh;
    static constexpr PixelLayout kLayouts[] = {PixelLayout::Gray8, PixelLayout::GrayAlpha8,
                                               PixelLayout::Rgb8, PixelLayout::Rgba8};
    // Indexed by channel count less one, so the table must stay ordered from one channel to four.
    src.layout = kLayouts[ch - 1];
    src.u8.resize(std::size_t{sw} * sh * ch);
    for (auto& v : src.u8) v = static_cast<std::uint8_t>(rng());
    DecodedImage out = area_resize(src, dw, dh);
    double sx = double(sw) / dw, sy = double(sh) / dh;
    for (std::uint32_t oy = 0; oy < dh; ++oy)
      for (std::uint32_t ox = 0; ox < dw; ++ox)
        for (std::uint32_t c = 0; c < ch; ++c) {
          double sum = 0;
          for (std::uint32_t y = 0; y < sh; ++y)
            for (std::uint32_t x = 0; x < sw; ++x) {
              // The length that source column x shares with output column ox. With 37 columns to
              // 10, output 1 spans 3.7 to 7.4: column 3 counts 0.3, columns 4 to 6 count 1 each
              // and column 7 counts 0.4. Columns outside come out negative and are raised to 0.
              double cx =
                  std::max(0.0, std::min(x + 1.0, (ox + 1) * sx) - std::max<double>(x, ox * sx));
              double cy =
                  std::max(0.0, std::min(y + 1.0, (oy + 1) * sy) - std::max<double>(y, oy * sy));
              sum += cx * cy * src.u8[(std::size_t{y} * sw + x) * ch + c];
            }
          // The weights add up to sx * sy, so dividing by that gives the mean. The tolerance of 1
          // leaves room for rounding to whole bytes.
          ASSERT_NEAR(out.u8[(std::size_t{oy} * dw + ox) * ch + c], sum / (sx * sy), 1.0)
              << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << ox << "," << oy
              << " seed " << seed;
        }
  }
}

}  // namespace
}  // namespace zeph_core::decode
