// The short text key every cached fact about a file is filed under: a BLAKE3 digest of a
// prefix, the path, the file's size, modification and change times, and a variant.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <string>
#include <string_view>

namespace zeph_core::cache {

// Variant of the "file" keys of the dHash, pHash, average-colour and signature rows; bumped
// whenever a change to hashing or resizing would make stored values differ. 5: pictures are
// analysed turned by their EXIF orientation.
inline constexpr std::uint64_t HASH_ALGO_VERSION = 5;

// Variant of the "file" keys of the pixel-size rows; bumped whenever the header reader changes
// what it reports (a format it learns to read, say), so that older rows are read anew.
// 2: sizes as the picture is seen, exchanged for an orientation tag's quarter turns.
inline constexpr std::uint64_t PIXEL_SIZE_VERSION = 2;

// Variant of the "file" keys of the score rows (the BLAKE3 rows keep variant 0). 1: scores
// are measured on the analysis image turned by the EXIF orientation.
inline constexpr std::uint64_t SCORE_VERSION = 1;

// The variants of the rows written before pictures were turned by their orientation; such a
// row still holds for a photo that needs no turning (see cache_get_before_orientation).
inline constexpr std::uint64_t UNTURNED_HASH_ALGO_VERSION = 4;
inline constexpr std::uint64_t UNTURNED_PIXEL_SIZE_VERSION = 1;
inline constexpr std::uint64_t UNTURNED_SCORE_VERSION = 0;

// What the key reads of a file. All zero when the file cannot be read.
struct FileStamp {
  std::uint64_t size = 0;
  timespec mtime{};  // last write
  timespec ctime{};  // last status change: catches a rewrite that restored the old mtime
};

// stat(2), following links; never fails.
FileStamp read_file_stamp(const std::filesystem::path& path) noexcept;

// 16 lower-case hex digits: the first 8 bytes of BLAKE3 over
//   u64le(prefix bytes) prefix(UTF-8) u64le(path bytes) path(UTF-16LE) u64le(size)
//   u128le(mtime ns) u128le(ctime ns) u64le(variant)
// Times before 1970 count as 0. The path is hashed exactly as given.
std::string cache_key_from(std::string_view prefix, std::string_view path_utf8,
                           const FileStamp& stamp, std::uint64_t variant);

// The key of the file in its present state (its metadata is read on every call).
std::string cache_key(std::string_view prefix, const std::filesystem::path& path,
                      std::uint64_t variant);

}  // namespace zeph_core::cache
