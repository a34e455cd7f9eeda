// The reference of the decode benchmarks: libjpeg straight into a buffer that the caller
// reuses, after reading the file, with nothing else around it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <jpeglib.h>

namespace zeph_bench {

// Decodes `path` to 8-bit RGB at scale_num / 8 into `out`; gives the output size.
inline std::pair<unsigned, unsigned> bare_jpeg_decode(const std::string& path, unsigned scale_num,
                                                      std::vector<std::uint8_t>& out) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  jpeg_decompress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, bytes.data(), bytes.size());
  jpeg_read_header(&c, TRUE);
  c.out_color_space = JCS_EXT_RGB;
  c.scale_num = scale_num;
  c.scale_denom = 8;
  jpeg_start_decompress(&c);
  const std::size_t stride = std::size_t{c.output_width} * 3;
  out.resize(stride * c.output_height);
  while (c.output_scanline < c.output_height) {
    JSAMPROW row = out.data() + c.output_scanline * stride;
    jpeg_read_scanlines(&c, &row, 1);
  }
  const std::pair<unsigned, unsigned> size{c.output_width, c.output_height};
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return size;
}

}  // namespace zeph_bench
