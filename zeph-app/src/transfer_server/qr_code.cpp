/*
 * Turns a text into a QR symbol, paints it into a square buffer of one byte per pixel, and packs
 * that as a PNG and then as a data URL. The symbol's width in modules sets the scale, and with it
 * the size of the image. A failure in the QR encoder or in libpng travels up as an empty optional.
 */
#include "transfer_server/qr_code.h"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include <png.h>
#include <qrencode.h>

#include "text/base64.h"

namespace zeph_app::transfer_server {
namespace {

constexpr std::uint32_t kQuietModules = 4;
constexpr std::uint32_t kMinImagePixels = 480;

std::optional<std::string> encode_grey_png(const std::vector<std::uint8_t>& pixels,
                                           std::uint32_t side) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = side;
  image.height = side;
  image.format = PNG_FORMAT_GRAY;
  png_alloc_size_t size = 0;
  // With a null buffer libpng only reports the size needed, which the second call then has as its
  // room.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr))
    return std::nullopt;
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  // The second call sets size to the bytes it really wrote.
  out.resize(size);
  return out;
}

}  // namespace

std::uint32_t qr_module_pixels(std::uint32_t modules) noexcept {
  const std::uint32_t across = modules + 2 * kQuietModules;
  // Rounds up: 33 modules are 41 across with the quiet zone, (480 + 40) / 41 gives 12, and the
  // image is 492 pixels wide.
  return std::max<std::uint32_t>(1, (kMinImagePixels + across - 1) / across);
}

std::optional<std::string> qr_png(std::string_view text) {
  // The encoder takes a null-terminated string, which a view does not promise.
  const std::string source(text);
  const std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(source.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  const auto modules = static_cast<std::uint32_t>(code->width);
  const std::uint32_t px = qr_module_pixels(modules);
  const std::uint32_t side = (modules + 2 * kQuietModules) * px;
  // Starts all white, so the quiet zone and the light modules need no drawing.
  std::vector<std::uint8_t> pixels(std::size_t{side} * side, 255);
  for (std::uint32_t my = 0; my < modules; ++my)
    for (std::uint32_t mx = 0; mx < modules; ++mx) {
      if ((code->data[std::size_t{my} * modules + mx] & 1) == 0) continue;  // bit 0: dark
      const std::uint32_t x0 = (mx + kQuietModules) * px, y0 = (my + kQuietModules) * px;
      for (std::uint32_t y = y0; y < y0 + px; ++y)
        std::fill_n(pixels.begin() + std::ptrdiff_t(std::size_t{y} * side + x0), px, 0);
    }
  return encode_grey_png(pixels, side);
}

std::optional<std::string> qr_data_url(std::string_view text) {
  auto png = qr_png(text);
  if (!png) return std::nullopt;
  return "data:image/png;base64," + zeph_core::text::base64_encode(*png);
}

}  // namespace zeph_app::transfer_server
