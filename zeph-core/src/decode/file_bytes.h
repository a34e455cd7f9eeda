// Small helpers every decoder shares: bounded whole-file reads, extensions, timings.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zeph_core::decode {

// Files above this size are never read into memory whole: no photo comes near it, and a
// multi-gigabyte disk image named ".raw" must not exhaust memory.
inline constexpr std::uint64_t kMaxWholeFileBytes = std::uint64_t{2} << 30;

// The 25 camera-raw extensions, lower case.
inline constexpr std::array<std::string_view, 25> raw_extensions = {
    "3fr", "arw", "cr2", "cr3", "dng", "erf", "fff", "iiq", "kdc", "mef", "mrw", "nef", "nrw",
    "orf", "pef", "ptx", "r3d", "raf", "raw", "rw2", "rwl", "sr2", "srf", "srw", "x3f"};

bool is_raw_extension(std::string_view ext) noexcept;

// The text after the last "." of the file name, lower-cased; "" when there is none or it is
// not valid UTF-8.
std::string extension_of(const std::filesystem::path& path);

// The path as text for messages (invalid UTF-8 sequences become U+FFFD).
std::string path_text(const std::filesystem::path& path);

// The operating system's reason for errno `err`, e.g. "No such file or directory (os error 2)".
std::string os_reason(int err);

// Reads the whole file; on failure the reason text (no prefix). Refuses files above
// kMaxWholeFileBytes with "file too large (N bytes)".
std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::filesystem::path& path);

// Whole milliseconds since `start`, truncated.
inline std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) noexcept {
  auto d = std::chrono::steady_clock::now() - start;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

}  // namespace zeph_core::decode
