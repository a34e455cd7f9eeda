/*
 * Tests the QR image from the outside: an independent reader, zbarimg, must get the exact link
 * back, and libpng decodes the same bytes so that the pixels can be measured. The module size is
 * worked out from the image alone and then compared with what qr_module_pixels gives. The scaling
 * rule and the refusal of too long a text are tested on their own.
 */
#include "transfer_server/qr_code.h"

#include <cstdio>
#include <vector>

#include <png.h>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace zeph_app::transfer_server {
namespace {

struct Grey {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
  std::uint8_t at(std::uint32_t x, std::uint32_t y) const {
    return pixels[std::size_t{y} * width + x];
  }
};

// Decodes PNG bytes; the format must already be 8-bit grey.
Grey read_grey_png(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Grey g;
  // A failed start returns the default Grey, whose width of 0 the caller takes as failure.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return g;
  EXPECT_EQ(image.format, PNG_FORMAT_GRAY);
  image.format = PNG_FORMAT_GRAY;
  g.width = image.width;
  g.height = image.height;
  g.pixels.resize(PNG_IMAGE_SIZE(image));
  // The width was set before the pixels were read, so it is cleared again when reading them fails.
  if (!png_image_finish_read(&image, nullptr, g.pixels.data(), 0, nullptr)) g.width = 0;
  return g;
}

// What zbarimg reads from the image (its --raw output without the line end).
std::string zbar_decode(const std::string& png) {
  zeph_testing::TempDir dir;
  const auto file = dir.write("qr.png", png);
  // The quotes keep a path with spaces together as one argument of the shell command.
  const std::string cmd = "zbarimg --quiet --raw '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe) != nullptr) out += buf;
  ::pclose(pipe);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

TEST(QrModulePixels, ImageIsAtLeast480PixelsSquare) {
  struct Case {
    std::uint32_t modules, px;
  };
  // For 21 modules: 29 across, (480 + 28) / 29 gives 17, and 29 * 17 = 493 pixels; 16 would give
  // only 464. At 500 modules one pixel each is already enough.
  const Case cases[] = {{21, 17}, {33, 12}, {57, 8}, {177, 3}, {500, 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(qr_module_pixels(c.modules), c.px) << c.modules;
    if (c.px > 1) {
      EXPECT_GE((c.modules + 8) * c.px, 480u) << c.modules;
    }
  }
}

TEST(QrPng, DecodesToTheExactLinkWithAWhiteQuietZone) {
  // Checked up front, so that a missing tool is not mistaken for a code that cannot be read.
  ASSERT_EQ(std::system("command -v zbarimg >/dev/null 2>&1"), 0)
      << "zbarimg missing: run scripts/setup (package zbar-tools)";
  for (const std::string link : {"http://192.168.1.20:8765/?t=AbCdEfGh23456789",
                                 "http://10.0.0.7:65535/?t=zzzzzzzzzzzzzzzz"}) {
    const auto png = qr_png(link);
    ASSERT_TRUE(png) << link;
    EXPECT_EQ(zbar_decode(*png), link);

    const Grey g = read_grey_png(*png);
    // Stops here when decoding failed, before the width is used as a divisor or a bound.
    ASSERT_GT(g.width, 0u);
    EXPECT_EQ(g.width, g.height);
    EXPECT_GE(g.width, 480u);
    // The finder pattern's dark corner sits right inside the quiet zone of 4 modules.
    std::uint32_t offset = 0;
    while (offset < g.width && g.at(offset, offset) == 255) ++offset;
    ASSERT_EQ(offset % 4, 0u);
    // A symbol of 33 modules would give an offset of 48, so px is 12, and 492 / 12 - 8 leads back
    // to 33 modules.
    const std::uint32_t px = offset / 4;
    ASSERT_GT(px, 0u);
    ASSERT_EQ(g.width % px, 0u);
    EXPECT_EQ(qr_module_pixels(g.width / px - 8), px);
    for (std::uint32_t y = 0; y < g.height; ++y)
      for (std::uint32_t x = 0; x < g.width; ++x) {
        const std::uint8_t v = g.at(x, y);
        // No in-between greys: each module must have hard edges.
        ASSERT_TRUE(v == 0 || v == 255) << x << "," << y;
        const bool border =
            x < offset || y < offset || x >= g.width - offset || y >= g.height - offset;
        if (border) {
          ASSERT_EQ(v, 255) << "quiet zone at " << x << "," << y;
        }
      }
  }
}

TEST(QrPng, DataUrlIsBase64Png) {
  const auto url = qr_data_url("http://192.168.1.20:8765/?t=AbCdEfGh23456789");
  ASSERT_TRUE(url);
  EXPECT_TRUE(url->starts_with("data:image/png;base64,iVBORw0KGgo"));
  // Padded base64 comes in groups of four characters.
  EXPECT_EQ((url->size() - std::string_view("data:image/png;base64,").size()) % 4, 0u);
}

TEST(QrPng, TextTooLongForAnySymbolIsRefused) {
  // The largest QR symbol holds fewer than 4000 bytes at level M, so the encoder itself refuses.
  EXPECT_EQ(qr_png(std::string(4000, 'a')), std::nullopt);
}

}  // namespace
}  // namespace zeph_app::transfer_server
