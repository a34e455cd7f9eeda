/*
 * Streams a file through one reused buffer into a BLAKE3 hasher and spells the digest as hex. The
 * hashing function runs prepare_blake3 itself, so its callers need no setup call. A failed open or
 * read gives no value, never the digest of a partial file.
 */
#include "util/blake3_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "blake3.h"

namespace zeph_core::util {
namespace {

constexpr std::size_t kReadSize = std::size_t{1} << 20;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

void prepare_blake3() noexcept {
  // Initialising a local static makes other threads wait, so the throwaway hash has finished
  // before any caller goes on.
  static const bool cpu_features_known = [] {
    blake3_hasher h;
    blake3_hasher_init(&h);
    unsigned char out[8];
    blake3_hasher_finalize(&h, out, sizeof out);
    return true;
  }();
  (void)cpu_features_known;
}

std::optional<std::string> blake3_file_hex(const std::filesystem::path& path) {
  prepare_blake3();
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  const auto buf = std::make_unique_for_overwrite<unsigned char[]>(kReadSize);
  blake3_hasher hasher;
  blake3_hasher_init(&hasher);
  for (;;) {
    const ssize_t n = ::read(file.fd, buf.get(), kReadSize);
    if (n == 0) break;
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so nothing is lost by retrying.
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    blake3_hasher_update(&hasher, buf.get(), static_cast<std::size_t>(n));
  }
  unsigned char digest[BLAKE3_OUT_LEN];
  blake3_hasher_finalize(&hasher, digest, sizeof digest);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex(2 * BLAKE3_OUT_LEN, '0');
  for (std::size_t i = 0; i < BLAKE3_OUT_LEN; ++i) {
    hex[2 * i] = kHex[digest[i] >> 4];
    hex[2 * i + 1] = kHex[digest[i] & 0xF];
  }
  return hex;
}

}  // namespace zeph_core::util
