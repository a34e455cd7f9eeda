// OpenEXR through the RGBA interface, as 32-bit float RGB(A). No worker threads.
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <vector>

#include <Iex.h>
#include <ImfArray.h>
#include <ImfIO.h>
#include <ImfRgbaFile.h>
#include <ImfThreading.h>

#include <fmt/format.h>

#include "decode/magic_formats.h"

namespace zeph_core::decode::formats {

namespace {

class MemoryStream : public Imf::IStream {
 public:
  explicit MemoryStream(Bytes bytes) : Imf::IStream("memory"), bytes_(bytes) {}
  bool isMemoryMapped() const override { return false; }
  bool read(char c[], int n) override {
    if (n < 0 || pos_ > bytes_.size() || bytes_.size() - pos_ < static_cast<std::size_t>(n))
      throw IEX_NAMESPACE::InputExc("Unexpected end of file.");
    std::memcpy(c, bytes_.data() + pos_, static_cast<std::size_t>(n));
    pos_ += static_cast<std::size_t>(n);
    return pos_ < bytes_.size();
  }
  std::uint64_t tellg() override { return pos_; }
  void seekg(std::uint64_t pos) override { pos_ = pos; }
  void clear() override {}

 private:
  Bytes bytes_;
  std::uint64_t pos_ = 0;
};

// Scan lines per chunk by compression method; an unknown method counts as the most.
std::uint64_t lines_per_chunk(std::uint8_t compression) {
  switch (compression) {
    case 0:  // none
    case 1:  // RLE
    case 2:  // ZIPS
      return 1;
    case 3:  // ZIP
    case 5:  // PXR24
      return 16;
    case 4:  // PIZ
    case 6:  // B44
    case 7:  // B44A
    case 8:  // DWAA
      return 32;
    default:
      return 256;
  }
}

// No compression method here packs more than this many pixels into one byte of the file (a
// flat picture under deflate stays near 1000:1): a tiny file that claims a large picture is
// refused before the library builds anything for it.
constexpr std::uint64_t kMaxPixelsPerFileByte = 4096;

struct PartHead {
  std::uint64_t width = 0, height = 0;
  std::uint8_t compression = 0;
  std::uint64_t tile_w = 0, tile_h = 0;  // 0: scan lines
  std::uint64_t chunk_count = 0;         // multi-part files state it
};

// The fewest chunks the part's offset table can hold.
std::uint64_t min_chunks(const PartHead& h) {
  if (h.chunk_count) return h.chunk_count;
  if (h.tile_w && h.tile_h)
    return ((h.width + h.tile_w - 1) / h.tile_w) * ((h.height + h.tile_h - 1) / h.tile_h);
  const std::uint64_t lines = lines_per_chunk(h.compression);
  return (h.height + lines - 1) / lines;
}

// Walks the headers before the library does: it allocates every attribute at the size the
// file declares, and an offset table (and a picture) at the size the data window declares, so
// a corrupt size would cost up to 2 GiB before any check. Each attribute must lie within the
// file, each data window within the limit and within what the file's bytes can hold, and the
// offset tables within the file, every offset pointing into it.
std::expected<void, std::string> check_headers(Bytes b, std::uint64_t limit) {
  if (b.size() < 8) return std::unexpected(std::string("EXR header truncated"));
  const std::uint32_t version = le32(b.data() + 4);
  const bool multipart = (version & 0x1000) != 0;
  const bool tiled = (version & 0x200) != 0;
  std::size_t p = 8;
  auto cstr = [&](std::string_view& out) {
    std::size_t start = p;
    while (p < b.size() && p - start < 256 && b[p] != 0) ++p;
    if (p >= b.size() || b[p] != 0) return false;
    out = std::string_view(reinterpret_cast<const char*>(b.data()) + start, p - start);
    ++p;
    return true;
  };
  auto truncated = [] { return std::unexpected(std::string("EXR header truncated")); };
  std::vector<PartHead> parts;
  for (int header = 0;; ++header) {
    if (p >= b.size()) return truncated();
    if (b[p] == 0) {
      if (header == 0) return std::unexpected(std::string("EXR header is empty"));
      ++p;
      break;  // end of the header list of a multi-part file
    }
    PartHead part;
    bool has_window = false;
    while (true) {
      if (p >= b.size()) return truncated();
      if (b[p] == 0) {
        ++p;
        break;
      }
      std::string_view name, type;
      if (!cstr(name) || !cstr(type) || b.size() - p < 4) return truncated();
      std::uint32_t size = le32(b.data() + p);
      p += 4;
      if (size > b.size() - p)
        return std::unexpected(std::string("EXR header attribute runs past the end of the file"));
      if (name == "dataWindow" && type == "box2i" && size == 16) {
        auto v = [&](int i) { return static_cast<std::int32_t>(le32(b.data() + p + 4 * i)); };
        std::int64_t w = std::int64_t{v(2)} - v(0) + 1, h = std::int64_t{v(3)} - v(1) + 1;
        if (w <= 0 || h <= 0) return std::unexpected(std::string("EXR has an empty data window"));
        part.width = static_cast<std::uint64_t>(w);
        part.height = static_cast<std::uint64_t>(h);
        if (auto ok = check_alloc(part.width, part.height, 8 + 16, limit); !ok) return ok;
        has_window = true;
      } else if (name == "compression" && type == "compression" && size == 1) {
        part.compression = b[p];
      } else if (name == "tiles" && type == "tiledesc" && size == 9) {
        part.tile_w = le32(b.data() + p);
        part.tile_h = le32(b.data() + p + 4);
      } else if (name == "chunkCount" && type == "int" && size == 4) {
        part.chunk_count = le32(b.data() + p);
      }
      p += size;
    }
    if (has_window) {
      if (part.width * part.height / kMaxPixelsPerFileByte > b.size())
        return std::unexpected(
            fmt::format("EXR of {}x{} pixels is larger than its {} bytes can hold", part.width,
                        part.height, b.size()));
      if (!multipart && !tiled) part.tile_w = part.tile_h = 0;
      parts.push_back(part);
    }
    if (!multipart) break;
  }
  // The offset tables follow the headers, one 64-bit offset per chunk.
  std::uint64_t chunks = 0;
  for (const PartHead& part : parts) chunks += min_chunks(part);
  if (chunks > (b.size() - p) / 8)
    return std::unexpected(std::string("EXR offset table runs past the end of the file"));
  for (std::uint64_t i = 0; i < chunks; ++i, p += 8) {
    const std::uint64_t offset =
        std::uint64_t{le32(b.data() + p)} | (std::uint64_t{le32(b.data() + p + 4)} << 32);
    if (offset >= b.size())
      return std::unexpected(std::string("EXR chunk offset points past the end of the file"));
  }
  return {};
}

}  // namespace

Result decode_exr(Bytes bytes, std::uint64_t limit) {
  static std::once_flag pool_off;
  std::call_once(pool_off, [] { Imf::setGlobalThreadCount(0); });
  if (auto ok = check_headers(bytes, limit); !ok) return std::unexpected(ok.error());
  try {
    MemoryStream stream(bytes);
    Imf::RgbaInputFile file(stream, 0);
    const auto& dw = file.dataWindow();
    std::int64_t w64 = std::int64_t{dw.max.x} - dw.min.x + 1,
                 h64 = std::int64_t{dw.max.y} - dw.min.y + 1;
    if (w64 <= 0 || h64 <= 0) return std::unexpected(std::string("EXR has an empty data window"));
    if (auto ok = check_alloc(static_cast<std::uint64_t>(w64), static_cast<std::uint64_t>(h64),
                              8 + 16, limit);
        !ok)
      return std::unexpected(ok.error());
    auto w = static_cast<std::uint32_t>(w64), h = static_cast<std::uint32_t>(h64);
    std::vector<Imf::Rgba> pixels(std::size_t{w} * h);
    // The frame buffer is addressed by absolute pixel coordinates.
    auto origin = reinterpret_cast<std::uintptr_t>(pixels.data()) -
                  static_cast<std::uintptr_t>(dw.min.x + dw.min.y * w64) * sizeof(Imf::Rgba);
    file.setFrameBuffer(reinterpret_cast<Imf::Rgba*>(origin), 1, w);
    file.readPixels(dw.min.y, dw.max.y);

    bool alpha = (file.channels() & Imf::WRITE_A) != 0;
    DecodedImage img = make_image(w, h, alpha ? PixelLayout::RgbaF32 : PixelLayout::RgbF32);
    float* out = img.f32.data();
    for (const Imf::Rgba& px : pixels) {
      *out++ = px.r;
      *out++ = px.g;
      *out++ = px.b;
      if (alpha) *out++ = px.a;
    }
    return img;
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

}  // namespace zeph_core::decode::formats
