/*
 * Turns paths and files into the plain values decoders work with: a lower-cased extension,
 * printable path text, an error reason and the bytes of a whole file. extension_of and path_text
 * walk their text with the same strict UTF-8 check, but the first gives up on an invalid sequence
 * while the second replaces it. read_whole_file hands failures back as text and applies the size
 * limit twice, before the first read and again whenever the buffer has to grow.
 */
#include "decode/file_bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace zeph_core::decode {

namespace {

// Length of the valid UTF-8 sequence at s[i], or 0 when it is invalid.
std::size_t utf8_sequence_length(std::string_view s, std::size_t i) noexcept {
  // Goes through unsigned char so that bytes from 0x80 up do not turn negative where char is
  // signed.
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  std::size_t n;
  std::uint32_t cp;
  if ((c & 0xE0) == 0xC0) {
    n = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    n = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text is invalid; the check also keeps the loop below
  // within s.
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // The smallest code point each length may carry, indexed by n; anything lower is an overlong
  // form. The bytes C0 AF give n = 2 and cp = 0x2F, which is below 0x80, so they are refused.
  static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

bool is_raw_extension(std::string_view ext) noexcept {
  return std::find(raw_extensions.begin(), raw_extensions.end(), ext) != raw_extensions.end();
}

std::string extension_of(const std::filesystem::path& path) {
  std::string name = path.filename().native();
  auto dot = name.rfind('.');
  if (dot == std::string::npos) return {};
  // A name that starts with its only dot still has an extension here: ".raw" gives "raw", where
  // std::filesystem's extension() gives nothing. "photo." gives an empty text.
  std::string_view ext(name.data() + dot + 1, name.size() - dot - 1);
  std::string out;
  for (std::size_t i = 0; i < ext.size();) {
    std::size_t n = utf8_sequence_length(ext, i);
    if (n == 0) return {};
    if (n == 1) {
      char c = ext[i];
      out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    } else if (ext.substr(i, n) == "\xE2\x84\xAA") {
      // KELVIN SIGN is the one capital outside ASCII whose lower case is ASCII ("k").
      out.push_back('k');
    } else {
      // Other letters keep their bytes: every extension this module compares with is ASCII,
      // and no other non-ASCII letter lower-cases into ASCII.
      out.append(ext.substr(i, n));
    }
    i += n;
  }
  return out;
}

std::string path_text(const std::filesystem::path& path) {
  std::string_view s = path.native();
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) {
      out.append("\xEF\xBF\xBD");
      // Steps over one byte only, so a good character after a broken lead byte survives: E2 41
      // becomes U+FFFD followed by "A".
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

std::string os_reason(int err) {
  return fmt::format("{} (os error {})", std::error_code(err, std::system_category()).message(),
                     err);
}

std::expected<std::vector<std::uint8_t>, std::string> read_whole_file(
    const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // never wait on a FIFO
  if (fd < 0) return std::unexpected(os_reason(errno));
  // Closes the descriptor on each return below, and also when an exception leaves the function.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_reason(errno));
  // A directory opens read-only without an error, so it is turned away here.
  if (S_ISDIR(st.st_mode)) return std::unexpected(os_reason(EISDIR));
  auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > kMaxWholeFileBytes)
    return std::unexpected(fmt::format("file too large ({} bytes)", size));
  std::vector<std::uint8_t> bytes;
  try {
    bytes.resize(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("out of memory reading {} bytes", size));
  }
  std::size_t got = 0;
  while (true) {
    // st_size is only a first estimate. A file that reports 0 bytes but has content is still read,
    // starting from this probe.
    if (got == bytes.size()) {
      // Done unless the file grew since fstat: probe one byte before growing the buffer.
      std::uint8_t probe;
      ssize_t r = ::read(fd, &probe, 1);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) return std::unexpected(os_reason(errno));
      if (r == 0) break;
      if (bytes.size() >= kMaxWholeFileBytes)
        return std::unexpected(fmt::format("file too large ({} bytes)", bytes.size() + 1));
      // Doubles the buffer, by at least 64 KiB and never past the limit: an empty one grows to
      // 65,536 bytes, then to 131,072. The check above leaves room for at least the probed byte.
      std::size_t grow = std::min<std::size_t>(std::max<std::size_t>(bytes.size(), 64 * 1024),
                                               kMaxWholeFileBytes - bytes.size());
      bytes.resize(bytes.size() + grow);
      bytes[got++] = probe;
      continue;
    }
    ssize_t r = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_reason(errno));
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  // Drops the zero-filled tail that remains when the file shrank or the last growth went past its
  // end.
  bytes.resize(got);
  return bytes;
}

}  // namespace zeph_core::decode
