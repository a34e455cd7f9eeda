/*
 * Judges how a JPEG was saved, from its quantisation table and its luminance coefficients. The
 * quality estimate needs only the header and compares its table with the scaled standard one at
 * each quality. The re-save test reads the coefficients in one pass, tallies per coarser table how
 * many lie near that table's steps, and turns the tallies into yes, no or no answer.
 */
#include "decode/jpeg_quality.h"

#include <algorithm>
#include <array>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "decode/jpeg_common.h"

namespace zeph_core::decode {
namespace {

// The luminance table of the JPEG standard (Annex K), natural order.
constexpr std::array<std::uint16_t, 64> kStandardLuminance = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
    14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
    18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
    49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// libjpeg's table entry for a quality (jpeg_quality_scaling, then jpeg_add_quant_table with
// baseline values).
std::uint32_t scaled_entry(std::uint16_t standard, std::uint32_t quality) {
  // A percentage: quality 25 gives 200, 50 gives 100, 75 gives 50. At 100 it is 0 and the clamp
  // makes every entry 1; quality must not be 0, which would divide by zero.
  const long scale = quality < 50 ? 5000 / long(quality) : 200 - 2 * long(quality);
  const long v = (long(standard) * scale + 50) / 100;
  return static_cast<std::uint32_t>(std::clamp(v, 1L, 255L));
}

// pub stays the first member: libjpeg hands back a pointer to it, which the handler casts to the
// whole struct.
struct ResaveError {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};

// Must not return to libjpeg; it jumps back into count_steps, whose frame is still live during
// every libjpeg call.
[[noreturn]] void resave_error_exit(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<ResaveError*>(cinfo->err)->jump, 1);
}
void resave_quiet(j_common_ptr) {}

// Values counted, and those on the coarser steps, as given and turned.
struct StepCounts {
  std::uint64_t counted = 0, on_steps = 0, counted_turned = 0, on_turned = 0;
};

// Adds one block's values to the tallies. k starts at 1, which leaves out the block's DC value.
void count_block(const JCOEF* block, const std::uint16_t* own,
                 std::span<const std::uint16_t, 64> coarser, StepCounts& c) {
  // True within a quarter step of a multiple: for step 10, 32 passes (4 * 2 <= 10) and 33 does not
  // (4 * 3 > 10). Evenly spread values would pass about half the time, well below the share asked
  // for later.
  const auto on_step = [](long v, long step) {
    const long r = v % step;
    return 4 * std::min(r, step - r) <= step;
  };
  for (int k = 1; k < 64; ++k) {
    if (block[k] == 0) continue;
    // The file stores quantised integers; multiplying by its own step restores the scale on which
    // the coarser steps are measured.
    const long v = std::abs(long(block[k]) * long(own[k]));
    const long step = coarser[std::size_t(k)];
    // Values near 0 would count as lying on the multiple 0 whatever their history. With step 10
    // and own step 3, a value of 3 is left out and 6 is counted.
    if (step >= 4 && step >= 2 * long(own[k]) && 2 * v >= step) {
      ++c.counted;
      c.on_steps += on_step(v, step);
    }
    // Swaps row and column: k = 10 (row 1, column 2) looks up entry 17 (row 2, column 1). A
    // quarter turn swaps the two frequencies and otherwise changes only signs, which abs has
    // dropped.
    const long turned = coarser[std::size_t((k % 8) * 8 + k / 8)];
    if (turned >= 4 && turned >= 2 * long(own[k]) && 2 * v >= turned) {
      ++c.counted_turned;
      c.on_turned += on_step(v, turned);
    }
  }
}

// All libjpeg calls live in this frame; nothing with a destructor is made after setjmp.
bool count_steps(std::FILE* file, std::span<const std::array<std::uint16_t, 64>> coarser,
                 std::span<StepCounts> out) {
  jpeg_decompress_struct cinfo;
  ResaveError err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = resave_error_exit;
  err.pub.output_message = resave_quiet;
  err.pub.emit_message = [](j_common_ptr, int) {};
  // Volatile because it changes after setjmp and is read after the jump, where an ordinary local
  // could hold a stale value.
  volatile bool created = false;
  if (setjmp(err.jump) != 0) {
    if (created) jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  created = true;
  cinfo.mem->max_memory_to_use = kJpegWorkingMemoryBytes;
  jpeg_stdio_src(&cinfo, file);
  if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK || cinfo.num_components < 1) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  // Decodes the whole file's coefficients without dequantising or transforming them. The
  // component's quant_table is read only afterwards, as libjpeg sets it when the component's first
  // scan begins.
  jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
  const jpeg_component_info& luma = cinfo.comp_info[0];
  const JQUANT_TBL* table = luma.quant_table;
  if (arrays == nullptr || table == nullptr) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  std::uint16_t own[64];
  // A step of 0 would dequantise every value to 0, so it is raised to 1.
  for (int k = 0; k < 64; ++k) own[k] = std::max<std::uint16_t>(table->quantval[k], 1);
  // Every fourth row of blocks is plenty, and bounds the work on large pictures.
  for (JDIMENSION row = 0; row < luma.height_in_blocks; row += 4) {
    // Asks for one row of blocks, read-only; the memory belongs to cinfo, so it is used before the
    // destroy below.
    JBLOCKARRAY blocks = (*cinfo.mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(&cinfo),
                                                          arrays[0], row, 1, FALSE);
    for (JDIMENSION col = 0; col < luma.width_in_blocks; ++col)
      for (std::size_t t = 0; t < coarser.size(); ++t)
        count_block(blocks[0][col], own, coarser[t], out[t]);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

std::uint32_t estimated_jpeg_quality(std::span<const std::uint16_t, 64> table) noexcept {
  std::uint32_t best = 100;
  std::uint64_t best_distance = UINT64_MAX;
  // Counting down with a strict comparison below lets the higher quality win a tie.
  for (std::uint32_t q = 100; q >= 1; --q) {
    std::uint64_t d = 0;
    for (std::size_t i = 0; i < table.size(); ++i)
      d += static_cast<std::uint64_t>(
          std::abs(long(table[i]) - long(scaled_entry(kStandardLuminance[i], q))));
    if (d < best_distance) {
      best_distance = d;
      best = q;
    }
  }
  return best;
}

std::optional<std::uint32_t> read_jpeg_quality(const std::filesystem::path& path) {
  const auto header = read_jpeg_header(path);
  if (!header) return std::nullopt;
  const auto& table = header->first_quant_table;
  // All zeros means the header had no table; without this check the estimate would be 100, whose
  // entries of 1 are the nearest.
  if (std::all_of(table.begin(), table.end(), [](std::uint16_t v) { return v == 0; }))
    return std::nullopt;
  return estimated_jpeg_quality(table);
}

std::optional<std::array<std::uint16_t, 64>> read_luminance_table(
    const std::filesystem::path& path) {
  const auto header = read_jpeg_header(path);
  if (!header) return std::nullopt;
  const auto& table = header->first_quant_table;
  if (std::all_of(table.begin(), table.end(), [](std::uint16_t v) { return v == 0; }))
    return std::nullopt;
  return table;
}

std::vector<std::optional<bool>> resaved_from_each(
    const std::filesystem::path& path, std::span<const std::array<std::uint16_t, 64>> coarser) {
  // One empty answer per table, so each early return still matches coarser in length.
  std::vector<std::optional<bool>> answers(coarser.size());
  if (coarser.empty()) return answers;
  std::FILE* file = std::fopen(path.c_str(), "rbe");
  if (file == nullptr) return answers;
  // count_steps catches libjpeg's jumps in its own frame, so this closer runs on every way out.
  const std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, &std::fclose);
  std::vector<StepCounts> counts(coarser.size());
  if (!count_steps(file, coarser, counts)) return answers;
  constexpr std::uint64_t kEnough = 256;
  // 80 % in whole numbers: of 256 values, 205 suffice (1025 >= 1024) and 204 do not.
  const auto mostly = [](std::uint64_t on, std::uint64_t of) { return 5 * on >= 4 * of; };
  for (std::size_t t = 0; t < counts.size(); ++t) {
    const StepCounts& c = counts[t];
    if (c.counted < kEnough && c.counted_turned < kEnough) continue;
    // Each orientation needs its own 256 values; one that qualifies is enough for yes, and
    // otherwise the answer is no.
    answers[t] = (c.counted >= kEnough && mostly(c.on_steps, c.counted)) ||
                 (c.counted_turned >= kEnough && mostly(c.on_turned, c.counted_turned));
  }
  return answers;
}

std::optional<bool> resaved_from(const std::filesystem::path& path,
                                 std::span<const std::uint16_t, 64> coarser) {
  // Copied because resaved_from_each takes whole arrays; one table in gives exactly one answer
  // out, so front() has an element even when the file cannot be read.
  std::array<std::uint16_t, 64> table;
  std::copy(coarser.begin(), coarser.end(), table.begin());
  return resaved_from_each(path, std::span(&table, 1)).front();
}

}  // namespace zeph_core::decode
