/*
 * Turns random bytes into pairing tokens and compares an offered token with the expected one.
 * make_pairing_token passes system_random_bytes to random_token_chars, which asks it for blocks
 * until enough characters are drawn. No state is kept between calls.
 */
#include "transfer_server/token.h"

#include <array>
#include <cerrno>

#include <sys/random.h>

#include <fmt/format.h>

#include "log/panic.h"

namespace zeph_app::transfer_server {

void system_random_bytes(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t n = ::getrandom(out.data(), out.size(), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      zeph::panic(fmt::format("secure random source failed: errno {}", errno));
    }
    // getrandom may fill less than asked; the loop goes on with the rest.
    out = out.subspan(static_cast<std::size_t>(n));
  }
}

std::string random_token_chars(const RandomBytes& generator, std::size_t count) {
  constexpr std::size_t kSize = kTokenAlphabet.size();
  constexpr std::size_t kUsable = 256 / kSize * kSize;  // 228: bytes at or above skew the draw
  std::string out;
  out.reserve(count);
  std::array<std::uint8_t, 32> bytes;
  while (out.size() < count) {
    generator(bytes);
    for (const std::uint8_t b : bytes) {
      if (b >= kUsable) continue;
      // 228 is 4 * 57, so four bytes lead to each character: 0, 57, 114 and 171 all give 'A'.
      out.push_back(kTokenAlphabet[b % kSize]);
      if (out.size() == count) break;
    }
  }
  return out;
}

std::string make_pairing_token() {
  return random_token_chars(system_random_bytes, kTokenLength);
}

bool tokens_match(std::string_view offered, std::string_view expected) noexcept {
  // Unequal lengths return at once, which also keeps expected[i] in range below.
  if (offered.size() != expected.size()) return false;
  volatile unsigned char diff = 0;  // volatile: the loop is never cut short
  for (std::size_t i = 0; i < offered.size(); ++i)
    diff = diff | static_cast<unsigned char>(offered[i] ^ expected[i]);
  return diff == 0;
}

}  // namespace zeph_app::transfer_server
