// The pairing token of a running transfer server and the check of an offered one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace zeph_app::transfer_server {

// 57 characters that cannot be mistaken for one another: no 0, 1, I, O or l.
inline constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789";
inline constexpr std::size_t kTokenLength = 16;

// Fills its argument with random bytes.
using RandomBytes = std::function<void(std::span<std::uint8_t>)>;

// Bytes from the operating system's secure source (getrandom).
void system_random_bytes(std::span<std::uint8_t> out);

// `count` characters of the alphabet, each drawn uniformly: a byte is used only when it is
// below the largest multiple of the alphabet's size, so no character is favoured.
std::string random_token_chars(const RandomBytes& generator, std::size_t count);

// A new token of kTokenLength characters from the system's secure source.
std::string make_pairing_token();

// True when both have the same length and every byte is equal; the time taken does not
// depend on where equal-length texts differ.
bool tokens_match(std::string_view offered, std::string_view expected) noexcept;

}  // namespace zeph_app::transfer_server
