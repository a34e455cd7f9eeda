// HEIF/HEIC through libheif: the primary picture, transforms applied, 8-bit RGB or RGBA.
#include <cstring>
#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <libheif/heif.h>

#include "decode/by_extension.h"

namespace zeph_core::decode {

namespace {

// Frees a libheif object at the end of its scope. The library fills p through its address, so p
// starts null and a call that leaves it null frees nothing. Locals are destroyed in reverse order,
// so a handle declared after its context is released before it.
template <typename T, void (*Free)(T*)>
struct Owned {
  T* p = nullptr;
  ~Owned() {
    if (p) Free(p);
  }
};

void free_context(heif_context* c) {
  heif_context_free(c);
}
// libheif's release functions for handles and images take a pointer to const, which does not match
// the type of Free; the wrapper bridges that.
void free_handle(heif_image_handle* h) {
  heif_image_handle_release(h);
}
void free_image(heif_image* i) {
  heif_image_release(i);
}

// Serves only the error text in decode_handle. 8-bit interleaved RGB and RGBA have no case, since
// decode_handle accepts both before it asks for a name.
const char* chroma_name(heif_chroma c) {
  switch (c) {
    case heif_chroma_monochrome:
      return "monochrome";
    case heif_chroma_420:
      return "YCbCr 4:2:0";
    case heif_chroma_422:
      return "YCbCr 4:2:2";
    case heif_chroma_444:
      return "YCbCr 4:4:4";
    case heif_chroma_interleaved_RRGGBB_BE:
      return "interleaved RRGGBB (big-endian)";
    case heif_chroma_interleaved_RRGGBBAA_BE:
      return "interleaved RRGGBBAA (big-endian)";
    case heif_chroma_interleaved_RRGGBB_LE:
      return "interleaved RRGGBB (little-endian)";
    case heif_chroma_interleaved_RRGGBBAA_LE:
      return "interleaved RRGGBBAA (little-endian)";
    default:
      return "undefined";
  }
}

// The message may be null or empty, so both are tested before it becomes a string.
std::string heif_text(const heif_error& e) {
  return e.message && *e.message ? e.message : "HEIF decode failed";
}

// Each entry point calls this before it touches the library. When several threads arrive first
// together, call_once lets one run heif_init and makes the others wait for it.
void init_heif() {
  static std::once_flag init;
  std::call_once(init, [] { heif_init(nullptr); });
}

// The picture behind one image handle (the primary picture or a thumbnail item).
std::expected<DecodedImage, std::string> decode_handle(heif_image_handle* handle) {
  int w = heif_image_handle_get_width(handle), h = heif_image_handle_get_height(handle);
  // An empty picture would pass the sample checks and break every resize after us.
  if (w <= 0 || h <= 0) return std::unexpected(std::string("HEIC 尺寸無效"));
  // Multiplied in 64 bits, because 50000 x 50000 = 2,500,000,000 would overflow a 32-bit int. The
  // test comes before decoding, so an oversized picture is refused before its pixels are produced.
  if (std::uint64_t(w) * std::uint64_t(h) > kHeifPixelLimit)
    return std::unexpected(
        fmt::format("Security limit exceeded: image of {}x{} pixels exceeds the limit of {} pixels",
                    w, h, kHeifPixelLimit));

  bool alpha = heif_image_handle_has_alpha_channel(handle) != 0;
  Owned<heif_image, free_image> image;
  // The default options leave the file's rotation, mirroring and cropping switched on, and the
  // Normal orientation set at the end depends on that.
  heif_decoding_options* opts = heif_decoding_options_alloc();
  heif_error err =
      heif_decode_image(handle, &image.p, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, opts);
  // Freed before the error is looked at, so that both ways out release the options.
  heif_decoding_options_free(opts);
  if (err.code != heif_error_Ok) return std::unexpected(heif_text(err));

  // The layout is taken from what libheif delivered, not from what was asked for, as it decides
  // the bytes per pixel used in the copy.
  heif_chroma chroma = heif_image_get_chroma_format(image.p);
  unsigned ch;
  PixelLayout layout;
  if (chroma == heif_chroma_interleaved_RGB) {
    ch = 3;
    layout = PixelLayout::Rgb8;
  } else if (chroma == heif_chroma_interleaved_RGBA) {
    ch = 4;
    layout = PixelLayout::Rgba8;
  } else {
    return std::unexpected(fmt::format("unsupported HEIC pixel layout: {}", chroma_name(chroma)));
  }
  // From here on the decoded image's own size counts, not the handle's, since the copy must match
  // the plane it reads.
  int iw = heif_image_get_primary_width(image.p), ih = heif_image_get_primary_height(image.p);
  int stride = 0;
  const std::uint8_t* plane =
      heif_image_get_plane_readonly(image.p, heif_channel_interleaved, &stride);
  if (iw <= 0 || ih <= 0 || plane == nullptr || stride < iw * static_cast<int>(ch))
    return std::unexpected(std::string("HEIC 尺寸無效"));

  DecodedImage out;
  out.width = static_cast<std::uint32_t>(iw);
  out.height = static_cast<std::uint32_t>(ih);
  out.layout = layout;
  out.u8.resize(out.sample_count());
  // libheif may pad its rows, so stride can be larger than row. At 64 pixels of RGB a row is 192
  // bytes; copying line by line leaves the padding out and packs the output.
  const std::size_t row = std::size_t(iw) * ch;
  for (int y = 0; y < ih; ++y)
    std::memcpy(out.u8.data() + std::size_t(y) * row, plane + std::size_t(y) * stride, row);
  out.own_orientation = exif::Orientation::Normal;  // libheif applied the file's transforms
  return out;
}

}  // namespace

std::expected<DecodedImage, std::string> decode_heif(std::span<const std::uint8_t> bytes) {
  init_heif();
  Owned<heif_context, free_context> ctx{heif_context_alloc()};
  if (ctx.p == nullptr) return std::unexpected(std::string("out of memory"));
  // The context keeps pointing into bytes, which must therefore stay alive until ctx is destroyed.
  // The returned picture has its own copy of the pixels.
  heif_error err =
      heif_context_read_from_memory_without_copy(ctx.p, bytes.data(), bytes.size(), nullptr);
  if (err.code != heif_error_Ok) return std::unexpected(heif_text(err));
  Owned<heif_image_handle, free_handle> handle;
  err = heif_context_get_primary_image_handle(ctx.p, &handle.p);
  if (err.code != heif_error_Ok) return std::unexpected(heif_text(err));
  return decode_handle(handle.p);
}

// The two kinds of failure differ: nullopt means no thumbnail could be found, also when the file
// cannot be read, while an error inside the optional means a listed thumbnail failed to load or
// decode.
std::optional<std::expected<DecodedImage, std::string>> decode_heif_thumbnail(
    std::span<const std::uint8_t> bytes) {
  init_heif();
  Owned<heif_context, free_context> ctx{heif_context_alloc()};
  if (ctx.p == nullptr) return std::nullopt;
  heif_error err =
      heif_context_read_from_memory_without_copy(ctx.p, bytes.data(), bytes.size(), nullptr);
  if (err.code != heif_error_Ok) return std::nullopt;
  Owned<heif_image_handle, free_handle> primary;
  err = heif_context_get_primary_image_handle(ctx.p, &primary.p);
  if (err.code != heif_error_Ok) return std::nullopt;
  heif_item_id id = 0;
  // Asks for a single ID, so of several thumbnails the first one listed is used, whatever its
  // size.
  if (heif_image_handle_get_list_of_thumbnail_IDs(primary.p, &id, 1) < 1) return std::nullopt;
  Owned<heif_image_handle, free_handle> thumb;
  err = heif_image_handle_get_thumbnail(primary.p, id, &thumb.p);
  if (err.code != heif_error_Ok) return std::unexpected(heif_text(err));
  return decode_handle(thumb.p);
}

// The size comes from the image handle, so no pixels are decoded. Every failure gives nullopt
// without a reason.
std::optional<HeaderSize> heif_primary_size(const std::filesystem::path& path) {
  init_heif();
  Owned<heif_context, free_context> ctx{heif_context_alloc()};
  if (ctx.p == nullptr) return std::nullopt;
  if (heif_context_read_from_file(ctx.p, path.c_str(), nullptr).code != heif_error_Ok)
    return std::nullopt;
  Owned<heif_image_handle, free_handle> handle;
  if (heif_context_get_primary_image_handle(ctx.p, &handle.p).code != heif_error_Ok)
    return std::nullopt;
  const int w = heif_image_handle_get_width(handle.p), h = heif_image_handle_get_height(handle.p);
  if (w <= 0 || h <= 0) return std::nullopt;
  return HeaderSize{static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h)};
}

}  // namespace zeph_core::decode
