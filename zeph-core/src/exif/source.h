// Bounded random-access reads for the EXIF reader: a file read with pread through one
// 8 KiB block buffer, or bytes held in memory. A read never goes past the end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>

#include "exif/exif.h"

namespace zeph_core::exif {

class Source {
 public:
  virtual ~Source() = default;
  virtual std::uint64_t size() const noexcept = 0;
  // Fills out[0, n) from offset `at`; false when the range is not wholly inside or reading fails.
  virtual bool read(std::uint64_t at, void* out, std::size_t n) noexcept = 0;
};

class MemorySource final : public Source {
 public:
  explicit MemorySource(std::span<const std::uint8_t> bytes) noexcept : bytes_(bytes) {}
  std::uint64_t size() const noexcept override { return bytes_.size(); }
  bool read(std::uint64_t at, void* out, std::size_t n) noexcept override;

 private:
  std::span<const std::uint8_t> bytes_;
};

// Reads an open descriptor; the caller keeps it open while the source is used.
class FileSource final : public Source {
 public:
  static constexpr std::size_t kBlock = 8192;
  FileSource(int fd, std::uint64_t size) noexcept : fd_(fd), size_(size) {}
  std::uint64_t size() const noexcept override { return size_; }
  bool read(std::uint64_t at, void* out, std::size_t n) noexcept override;

 private:
  bool load_block(std::uint64_t block_start) noexcept;
  bool pread_all(std::uint64_t at, std::uint8_t* out, std::size_t n) noexcept;

  int fd_;
  std::uint64_t size_;
  std::uint64_t cached_at_ = UINT64_MAX;
  std::size_t cached_len_ = 0;
  std::array<std::uint8_t, kBlock> block_{};
};

// A window [base, base + length) of another source, read with offsets relative to base.
class WindowSource final : public Source {
 public:
  WindowSource(Source& inner, std::uint64_t base, std::uint64_t length) noexcept
      : inner_(inner), base_(base), length_(length) {}
  std::uint64_t size() const noexcept override { return length_; }
  bool read(std::uint64_t at, void* out, std::size_t n) noexcept override {
    if (at > length_ || n > length_ - at) return false;
    return inner_.read(base_ + at, out, n);
  }

 private:
  Source& inner_;
  std::uint64_t base_;
  std::uint64_t length_;
};

// Calls `read` with the file at `path` as a FileSource when it opens as a regular file (the
// open does not wait on a FIFO); nothing when it cannot be opened or is no regular file.
std::optional<ExifData> read_regular_file(
    const std::filesystem::path& path,
    const std::function<std::optional<ExifData>(Source&)>& read) noexcept;

}  // namespace zeph_core::exif
