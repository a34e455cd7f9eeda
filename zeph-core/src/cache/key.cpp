/*
 * Builds the text key for a file from its name and present state. The metadata is read into a
 * stamp, all fields are laid out in one buffer in a fixed byte order, and the start of the BLAKE3
 * digest is written as hex. Any change to that layout changes the keys, and rows already stored
 * are no longer found.
 */
#include "cache/key.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <vector>

#include "blake3.h"
#include "text/utf16.h"
#include "util/blake3_file.h"

namespace zeph_core::cache {
namespace {

__extension__ typedef unsigned __int128 u128;  // the message's time fields are 128-bit

// The seconds are widened before multiplying, so the product cannot overflow.
u128 nanos_since_epoch(const timespec& t) {
  if (t.tv_sec < 0) return 0;
  return static_cast<u128>(t.tv_sec) * 1'000'000'000u + static_cast<u128>(t.tv_nsec);
}

}  // namespace

FileStamp read_file_stamp(const std::filesystem::path& path) noexcept {
  struct stat st {};
  // A failed stat still leads to a key, the one for an all-zero stamp.
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_size), st.st_mtim, st.st_ctim};
}

std::string cache_key_from(std::string_view prefix, std::string_view path_utf8,
                           const FileStamp& stamp, std::uint64_t variant) {
  // Each UTF-8 byte yields at most one UTF-16 code unit, so this bound always holds.
  const std::size_t bound = 8 + prefix.size() + 8 + 2 * path_utf8.size() + 8 + 16 + 16 + 8;
  // Avoids a heap allocation for usual paths: the fixed fields take 64 bytes, so with the prefix
  // "file" a path of up to 478 bytes fits.
  std::array<unsigned char, 1024> small;
  std::vector<unsigned char> large;
  unsigned char* const buf =
      bound <= small.size() ? small.data() : (large.resize(bound), large.data());
  unsigned char* out = buf;
  auto put_u64 = [&](std::uint64_t v) {
    for (int i = 0; i < 8; ++i) *out++ = static_cast<unsigned char>(v >> (8 * i));
  };
  auto put_u128 = [&](u128 v) {
    put_u64(static_cast<std::uint64_t>(v));
    put_u64(static_cast<std::uint64_t>(v >> 64));
  };

  put_u64(prefix.size());
  out = std::copy(prefix.begin(), prefix.end(), out);
  // The length goes before the path but is known only after the conversion, so its eight bytes are
  // skipped here and filled in afterwards.
  unsigned char* const path_len = out;
  out += 8;
  unsigned char* const path_start = out;
  text::for_each_utf16_unit(path_utf8, [&](char16_t u) {
    *out++ = static_cast<unsigned char>(u & 0xFF);
    *out++ = static_cast<unsigned char>(u >> 8);
  });
  const std::uint64_t path_bytes = static_cast<std::uint64_t>(out - path_start);
  for (int i = 0; i < 8; ++i) path_len[i] = static_cast<unsigned char>(path_bytes >> (8 * i));
  put_u64(stamp.size);
  put_u128(nanos_since_epoch(stamp.mtime));
  put_u128(nanos_since_epoch(stamp.ctime));
  put_u64(variant);

  util::prepare_blake3();

  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  blake3_hasher_update(&hasher, buf, static_cast<std::size_t>(out - buf));
  unsigned char digest[8];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);  // a prefix of the 32-byte output

  static constexpr char kHex[] = "0123456789abcdef";
  std::string key(16, '0');
  for (int i = 0; i < 8; ++i) {
    // The high half comes first: 0x85 gives "85".
    key[2 * i] = kHex[digest[i] >> 4];
    key[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return key;
}

std::string cache_key(std::string_view prefix, const std::filesystem::path& path,
                      std::uint64_t variant) {
  return cache_key_from(prefix, path.native(), read_file_stamp(path), variant);
}

}  // namespace zeph_core::cache
