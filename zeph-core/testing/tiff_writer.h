// A tiny TIFF/EXIF block writer for tests: image directories with typed entries and
// sub-directories, in either byte order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeph_testing {

struct TiffIfd;

struct TiffEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::uint32_t unit = 1;              // bytes per value
  std::vector<std::uint64_t> numbers;  // SHORT, LONG, RATIONAL (num, denom pairs), ...
  std::string raw;                     // ASCII, BYTE, UNDEFINED: the bytes as written
  std::shared_ptr<TiffIfd> child;      // a pointer tag's sub-directory
};

struct TiffIfd {
  std::vector<TiffEntry> entries;

  // ASCII with its terminating NUL (count = text length + 1).
  TiffIfd& ascii(std::uint16_t tag, std::string_view text) {
    return raw(tag, 2, std::string(text) + '\0');
  }
  TiffIfd& shorts(std::uint16_t tag, std::vector<std::uint64_t> v) {
    return nums(tag, 3, 2, std::move(v));
  }
  TiffIfd& longs(std::uint16_t tag, std::vector<std::uint64_t> v) {
    return nums(tag, 4, 4, std::move(v));
  }
  TiffIfd& rationals(std::uint16_t tag, std::vector<std::pair<std::uint32_t, std::uint32_t>> v) {
    std::vector<std::uint64_t> flat;
    for (auto [n, d] : v) {
      flat.push_back(n);
      flat.push_back(d);
    }
    TiffEntry e{tag, 5, static_cast<std::uint32_t>(v.size()), 4, std::move(flat), {}, {}};
    entries.push_back(std::move(e));
    return *this;
  }
  // Any type whose values are given as bytes in file order (count = byte count / unit).
  TiffIfd& raw(std::uint16_t tag, std::uint16_t type, std::string bytes, std::uint32_t unit = 1) {
    TiffEntry e{tag, type, static_cast<std::uint32_t>(bytes.size() / unit), 1, {}, std::move(bytes),
                {}};
    entries.push_back(std::move(e));
    return *this;
  }
  TiffIfd& nums(std::uint16_t tag, std::uint16_t type, std::uint32_t unit,
                std::vector<std::uint64_t> v) {
    TiffEntry e{tag, type, static_cast<std::uint32_t>(v.size()), unit, std::move(v), {}, {}};
    entries.push_back(std::move(e));
    return *this;
  }
  TiffIfd& sub(std::uint16_t tag, TiffIfd child) {
    TiffEntry e{tag, 4, 1, 4, {}, {}, std::make_shared<TiffIfd>(std::move(child))};
    entries.push_back(std::move(e));
    return *this;
  }
};

class TiffWriter {
 public:
  explicit TiffWriter(bool big_endian) : big_(big_endian) {}

  // The TIFF block: header, then the chain of image directories in order.
  std::string build(const std::vector<TiffIfd>& chain) {
    out_.clear();
    offsets_.clear();
    out_ += big_ ? "MM" : "II";
    put(42, 2);
    std::size_t slot = out_.size();
    put(0, 4);
    for (const TiffIfd& ifd : chain) {
      std::size_t next_slot = 0;
      std::uint32_t at = write_ifd(ifd, &next_slot);
      patch(slot, at, 4);
      slot = next_slot;
    }
    return out_;
  }

  // Offsets of every directory written by the last build, in writing order (each chain
  // directory is followed by its sub-directories).
  const std::vector<std::uint32_t>& offsets() const { return offsets_; }

  // Writes `v` in the writer's byte order at `at` of a built block.
  void patch_in(std::string& block, std::size_t at, std::uint64_t v, int n) const {
    for (int i = 0; i < n; ++i) {
      int shift = big_ ? 8 * (n - 1 - i) : 8 * i;
      block[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> shift) & 0xFF);
    }
  }

 private:
  void put(std::uint64_t v, int n) {
    std::size_t at = out_.size();
    out_.append(static_cast<std::size_t>(n), '\0');
    patch(at, v, n);
  }
  void patch(std::size_t at, std::uint64_t v, int n) { patch_in(out_, at, v, n); }

  std::string value_bytes(const TiffEntry& e) const {
    if (!e.numbers.empty() || e.raw.empty()) {
      std::string b(e.numbers.size() * e.unit, '\0');
      for (std::size_t i = 0; i < e.numbers.size(); ++i)
        patch_in(b, i * e.unit, e.numbers[i], static_cast<int>(e.unit));
      return b;
    }
    return e.raw;
  }

  std::uint32_t write_ifd(const TiffIfd& ifd, std::size_t* next_slot) {
    if (out_.size() % 2) out_ += '\0';
    auto at = static_cast<std::uint32_t>(out_.size());
    offsets_.push_back(at);
    put(ifd.entries.size(), 2);
    std::size_t table = out_.size();
    out_.append(ifd.entries.size() * 12, '\0');
    *next_slot = out_.size();
    put(0, 4);
    for (std::size_t i = 0; i < ifd.entries.size(); ++i) {
      const TiffEntry& e = ifd.entries[i];
      std::size_t at_e = table + i * 12;
      patch(at_e, e.tag, 2);
      patch(at_e + 2, e.type, 2);
      patch(at_e + 4, e.count, 4);
      if (e.child) continue;
      std::string v = value_bytes(e);
      if (v.size() <= 4) {
        out_.replace(at_e + 8, v.size(), v);
      } else {
        if (out_.size() % 2) out_ += '\0';
        patch(at_e + 8, out_.size(), 4);
        out_ += v;
      }
    }
    for (std::size_t i = 0; i < ifd.entries.size(); ++i) {
      const TiffEntry& e = ifd.entries[i];
      if (!e.child) continue;
      std::size_t unused = 0;
      std::uint32_t child_at = write_ifd(*e.child, &unused);
      patch(table + i * 12 + 8, child_at, 4);
    }
    return at;
  }

  bool big_;
  std::string out_;
  std::vector<std::uint32_t> offsets_;
};

}  // namespace zeph_testing
