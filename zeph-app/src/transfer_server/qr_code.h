// The pairing link drawn as a QR code: level M, the smallest version that holds the text, a
// quiet zone of 4 modules, modules of ceil(480 / (modules + 8)) pixels, 8-bit grey PNG.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zeph_app::transfer_server {

// Pixels of one module for a symbol `modules` wide: the image is at least 480 pixels square.
std::uint32_t qr_module_pixels(std::uint32_t modules) noexcept;

// The PNG bytes; nothing when the encoder refuses the text or the PNG cannot be written.
std::optional<std::string> qr_png(std::string_view text);

// "data:image/png;base64,..." of qr_png; nothing when that fails.
std::optional<std::string> qr_data_url(std::string_view text);

}  // namespace zeph_app::transfer_server
