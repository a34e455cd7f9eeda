#include "decode/jpeg_common.h"

#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include <fmt/format.h>
#include <jpeglib.h>
// After jpeglib.h, which it needs.
#include <jerror.h>

#include "decode/sniff.h"

namespace zeph_core::decode {

namespace {

// Rows asked of libjpeg per call (at least its largest row group).
constexpr JDIMENSION kBandRows = 16;

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char own_text[128];  // set when we stop the decoder ourselves
  long eof_scanline;   // output rows done when the data first ran out; -1: it never did
};

[[noreturn]] void error_exit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::longjmp(err->jump, 1);
}

// Warnings (corrupt data, premature end) never reach standard error. A picture whose data
// ends early is noted: libjpeg fills the rest with grey, which is not the photo.
void output_message(j_common_ptr) {}
void emit_message(j_common_ptr cinfo, int msg_level) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  if (msg_level >= 0 || cinfo->err->msg_code != JWRN_JPEG_EOF || err->eof_scanline >= 0) return;
  if (cinfo->is_decompressor)
    err->eof_scanline = reinterpret_cast<j_decompress_ptr>(cinfo)->output_scanline;
}

// The data ran out while rows of the picture were still to come. A file that lacks only its
// end marker runs out at its last row of blocks, which the decoder reads ahead of the rows it
// has handed out; progressive pictures read all their data first and are not judged.
bool cut_short(j_decompress_ptr cinfo, const ErrorManager& err) {
  if (err.eof_scanline < 0 || jpeg_has_multiple_scans(cinfo)) return false;
  const long slack = static_cast<long>(kBandRows) + cinfo->max_v_samp_factor * DCTSIZE;
  return static_cast<long>(cinfo->output_height) - err.eof_scanline > slack;
}

[[noreturn]] void fail_with(j_common_ptr cinfo, const char* text) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  std::snprintf(err->own_text, sizeof err->own_text, "%s", text);
  std::longjmp(err->jump, 1);
}

struct ScanLimit {
  jpeg_progress_mgr pub;
  int max_scans;
};

void check_scans(j_common_ptr cinfo) {
  if (!cinfo->is_decompressor) return;
  auto* d = reinterpret_cast<j_decompress_ptr>(cinfo);
  auto* limit = reinterpret_cast<ScanLimit*>(cinfo->progress);
  if (d->input_scan_number > limit->max_scans)
    fail_with(cinfo, "progressive JPEG has more scans than the limit of 100");
}

std::string error_text(j_decompress_ptr cinfo, const ErrorManager& err) {
  if (err.own_text[0] != '\0') return err.own_text;
  char buf[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(reinterpret_cast<j_common_ptr>(cinfo), buf);
  return buf;
}

// All libjpeg calls live in this frame and the frames it calls; nothing with a destructor is
// created between setjmp and the last call that may jump.
std::expected<JpegResult, JpegFailure> run(std::span<const std::uint8_t> bytes, std::FILE* file,
                                           const JpegOptions& options) {
  jpeg_decompress_struct cinfo;
  ErrorManager err;
  ScanLimit limit;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = error_exit;
  err.pub.output_message = output_message;
  err.pub.emit_message = emit_message;
  err.own_text[0] = '\0';
  err.eof_scanline = -1;

  // Everything written after setjmp lives behind this pointer, which never changes.
  struct Work {
    JpegResult result;
    std::unique_ptr<std::uint8_t[]> cmyk_rows;
    std::unique_ptr<std::uint8_t[]> band;  // the rows handed to a sink
  };
  const auto work = std::make_unique<Work>();
  JpegResult& result = work->result;
  volatile JpegStage stage = JpegStage::Header;
  volatile bool created = false;

  if (setjmp(err.jump) != 0) {
    JpegFailure failure{stage, error_text(&cinfo, err)};
    if (created) jpeg_destroy_decompress(&cinfo);
    return std::unexpected(std::move(failure));
  }

  jpeg_create_decompress(&cinfo);
  created = true;
  cinfo.mem->max_memory_to_use = kJpegWorkingMemoryBytes;
  if (options.max_scans > 0) {
    limit.pub.progress_monitor = check_scans;
    limit.max_scans = options.max_scans;
    cinfo.progress = &limit.pub;
  }
  if (file != nullptr)
    jpeg_stdio_src(&cinfo, file);
  else
    jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));

  if (jpeg_read_header(&cinfo, FALSE) != JPEG_HEADER_OK) {  // tables only: no picture
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(JpegFailure{JpegStage::NoHeader, {}});
  }
  result.source_width = cinfo.image_width;
  result.source_height = cinfo.image_height;
  if (cinfo.num_components > 0 && cinfo.comp_info != nullptr) {
    const int slot = cinfo.comp_info[0].quant_tbl_no;
    if (slot >= 0 && slot < NUM_QUANT_TBLS && cinfo.quant_tbl_ptrs[slot] != nullptr)
      for (int i = 0; i < DCTSIZE2; ++i)
        result.first_quant_table[static_cast<std::size_t>(i)] =
            cinfo.quant_tbl_ptrs[slot]->quantval[i];
  }
  if (cinfo.image_width == 0 || cinfo.image_height == 0) {
    jpeg_destroy_decompress(&cinfo);
    return std::unexpected(JpegFailure{JpegStage::ZeroSize, {}});
  }
  if (options.header_only) {
    jpeg_destroy_decompress(&cinfo);
    return std::move(result);
  }
  if ((options.max_width && cinfo.image_width > options.max_width) ||
      (options.max_height && cinfo.image_height > options.max_height)) {
    char text[128];
    std::snprintf(text, sizeof text, "image of %ux%u pixels exceeds the limit of %ux%u",
                  cinfo.image_width, cinfo.image_height, options.max_width, options.max_height);
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), text);
  }

  stage = JpegStage::Scale;
  bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  bool gray_out =
      !options.gray_as_rgb && (cinfo.jpeg_color_space == JCS_GRAYSCALE ||
                               (options.luma_only && cinfo.jpeg_color_space == JCS_YCbCr));
  cinfo.out_color_space = cmyk ? JCS_CMYK : gray_out ? JCS_GRAYSCALE : JCS_EXT_RGB;
  cinfo.scale_num =
      options.choose_scale
          ? options.choose_scale(cinfo.image_width, cinfo.image_height, options.scale_target)
          : options.scale_num;
  cinfo.scale_denom = 8;
  jpeg_calc_output_dimensions(&cinfo);

  stage = JpegStage::Decode;
  // Scaling still reads every block of the picture: a larger one than any decoder here takes
  // is refused before its first row.
  if (exceeds_pixel_limit(cinfo.image_width, cinfo.image_height)) {
    char text[128];
    std::snprintf(text, sizeof text, "image of %ux%u pixels exceeds the memory limit",
                  cinfo.image_width, cinfo.image_height);
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), text);
  }
  std::uint32_t w = cinfo.output_width, h = cinfo.output_height;
  unsigned channels = gray_out ? 1 : 3;
  std::uint64_t out_bytes = std::uint64_t{w} * h * channels;
  if (out_bytes > options.max_output_bytes) {
    char text[128];
    std::snprintf(text, sizeof text, "image of %ux%u pixels exceeds the memory limit", w, h);
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo), text);
  }
  JpegRowSink* const sink = options.sink;
  std::size_t stride = std::size_t{w} * channels;
  bool allocated = true;
  try {
    if (sink != nullptr)
      work->band.reset(new std::uint8_t[stride * kBandRows]);
    else
      result.image.u8.resize(static_cast<std::size_t>(out_bytes));
    if (cmyk) work->cmyk_rows.reset(new std::uint8_t[std::size_t{w} * 4 * kBandRows]);
  } catch (const std::bad_alloc&) {
    allocated = false;  // never jump out of a handler
  }
  if (allocated && sink != nullptr) allocated = sink->begin(w, h, channels);
  if (!allocated) fail_with(reinterpret_cast<j_common_ptr>(&cinfo), "out of memory");
  result.image.width = w;
  result.image.height = h;
  result.image.layout = gray_out ? PixelLayout::Gray8 : PixelLayout::Rgb8;

  jpeg_start_decompress(&cinfo);
  bool inverted = cinfo.saw_Adobe_marker;
  JSAMPROW rows[kBandRows];
  while (cinfo.output_scanline < cinfo.output_height) {
    JDIMENSION first = cinfo.output_scanline;
    JDIMENSION n = std::min<JDIMENSION>(kBandRows, cinfo.output_height - first);
    // Where row i of this band ends up: the sink's band or its place in the picture.
    auto target = [&](JDIMENSION i) {
      return sink != nullptr ? work->band.get() + std::size_t{i} * stride
                             : result.image.u8.data() + (first + i) * stride;
    };
    for (JDIMENSION i = 0; i < n; ++i)
      rows[i] = cmyk ? work->cmyk_rows.get() + std::size_t{i} * w * 4 : target(i);
    JDIMENSION got = jpeg_read_scanlines(&cinfo, rows, n);
    if (cmyk)
      for (JDIMENSION i = 0; i < got; ++i) cmyk_to_rgb(rows[i], target(i), w, inverted);
    if (got == 0) break;
    if (sink != nullptr) sink->rows(work->band.get(), stride, got);
  }
  if (cut_short(&cinfo, err))
    fail_with(reinterpret_cast<j_common_ptr>(&cinfo),
              "premature end of JPEG data: the picture is cut short");
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return std::move(result);
}

}  // namespace

std::optional<JpegResult> read_jpeg_header(const std::filesystem::path& path) {
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return std::nullopt;
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  JpegOptions options;
  options.header_only = true;
  auto header = decode_jpeg_stream(file, options);
  if (!header) return std::nullopt;
  return std::move(*header);
}

void cmyk_to_rgb(const std::uint8_t* cmyk, std::uint8_t* rgb, std::size_t pixels,
                 bool inverted) noexcept {
  for (std::size_t i = 0; i < pixels; ++i, cmyk += 4, rgb += 3) {
    unsigned k = inverted ? cmyk[3] : 255u - cmyk[3];
    for (int c = 0; c < 3; ++c) {
      unsigned v = inverted ? cmyk[c] : 255u - cmyk[c];
      rgb[c] = static_cast<std::uint8_t>((v * k + 127) / 255);
    }
  }
}

std::expected<JpegResult, JpegFailure> decode_jpeg_memory(std::span<const std::uint8_t> bytes,
                                                          const JpegOptions& options) {
  return run(bytes, nullptr, options);
}

std::expected<JpegResult, JpegFailure> decode_jpeg_stream(std::FILE* file,
                                                          const JpegOptions& options) {
  return run({}, file, options);
}

}  // namespace zeph_core::decode
