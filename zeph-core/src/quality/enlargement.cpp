#include "quality/enlargement.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "decode/analysis_cache.h"
#include "decode/held_pictures.h"
#include "decode/jpeg_fast.h"
#include "decode/jpeg_window.h"
#include "decode/seen_grey.h"
#include "quality/parallel.h"

namespace zeph_core::quality {
namespace {

constexpr int kLineTolerance = 10;
constexpr std::uint32_t kSmallerSide = 4096;
constexpr int kWindow = 512;

// `count` samples `step` apart: 95 % of them within the tolerance of their median.
bool near_uniform(const std::uint8_t* first, std::size_t count, std::size_t step) {
  if (count == 0) return true;
  std::array<std::uint32_t, 256> histogram{};
  for (std::size_t i = 0; i < count; ++i) ++histogram[first[i * step]];
  std::size_t seen = 0;
  int median = 0;
  while (median < 255 && (seen += histogram[std::size_t(median)]) * 2 < count) ++median;
  std::size_t near = 0;
  for (int v = std::max(0, median - kLineTolerance); v <= std::min(255, median + kLineTolerance);
       ++v)
    near += histogram[std::size_t(v)];
  return near * 100 >= count * 95;
}

// A decoded grey picture, and a view of its samples, which are not copied.
struct Grey {
  std::vector<std::uint8_t> samples;
  std::optional<cv::Mat> view;  // none when the file could not be decoded

  void take(std::expected<decode::DecodedImage, std::string> grey) {
    if (!grey || grey->pixel_count() == 0 || grey->u8.size() < grey->pixel_count()) return;
    samples = std::move(grey->u8);
    view = cv::Mat(int(grey->height), int(grey->width), CV_8U, samples.data());
  }
};

// The full-size region of a JPEG's picture as seen.
std::expected<decode::DecodedImage, std::string> seen_window(const std::filesystem::path& path,
                                                             const cv::Rect& r) {
  return decode::decode_jpeg_window_luma(path, {std::uint32_t(r.x), std::uint32_t(r.y),
                                                std::uint32_t(r.width), std::uint32_t(r.height)});
}

// The fine detail of a small grey picture carries something when it spreads this far
// (standard deviation, grey levels).
constexpr double kDetailSpread = 1.0;

// A small grey picture's fine detail: its band between one and four pixels (a difference of
// Gaussians), where a picture shifted or cut by a few pixels no longer lies on itself, and
// which smooth shading, most of a photo's brightness, leaves out.
cv::Mat fine_detail(const cv::Mat& grey) {
  cv::Mat f, fine, coarse;
  grey.convertTo(f, CV_64F);
  cv::GaussianBlur(f, fine, cv::Size(0, 0), 1.0);
  cv::GaussianBlur(f, coarse, cv::Size(0, 0), 4.0);
  return fine - coarse;
}

PictureBox box_of(const cv::Mat& gray) {
  return picture_box({gray.ptr<std::uint8_t>(0), gray.total()}, std::uint32_t(gray.cols),
                     std::uint32_t(gray.rows));
}

// Whether a small decode has the shape of a `width` x `height` picture (a file whose size
// as recorded is not that of its picture is looked at whole).
bool same_shape(const cv::Mat& small, std::uint32_t width, std::uint32_t height) {
  const double rows = double(small.cols) * height / width;
  return std::abs(rows - small.rows) <= 1.0 && small.cols < int(width);
}

// Mean square of what the picture loses when brought down by `factor` and up again: its
// detail in the band between its resolution and `factor` below it.
double band_energy(const cv::Mat& gray, double factor) {
  cv::Mat f, down, up;
  gray.convertTo(f, CV_32F);
  const cv::Size small(std::max(1, int(std::lround(gray.cols / factor))),
                       std::max(1, int(std::lround(gray.rows / factor))));
  cv::resize(f, down, small, 0, 0, cv::INTER_AREA);
  cv::resize(down, up, f.size(), 0, 0, cv::INTER_CUBIC);
  cv::Mat d = f - up;
  return cv::mean(d.mul(d))[0];
}

std::uint64_t full_size(const PictureBox& box, std::uint64_t seen_pixels, double full_pixels) {
  return static_cast<std::uint64_t>(
      std::llround(double(box.pixels()) / double(seen_pixels) * full_pixels));
}

// One file as a look reads it: its box in the picture at the look's scale, and the picture
// itself when it was decoded whole (else its windows are decoded on their own).
struct Sight {
  std::filesystem::path path;
  std::uint32_t width = 0, height = 0;  // the picture at the look's scale
  std::uint32_t side = 0;               // its long side there
  PictureBox box;
  const cv::Mat* whole = nullptr;
};

// The side of the small grey picture decoded for a pair's first comparison where the scan
// left no raster of a file: the analysis raster's.
constexpr std::uint32_t kSmallGreySide = 256;

// The analysis raster of the file's whole picture that this process still holds from its
// scan; none once both the analysis cache and the held pictures have let it go, or where the
// analysis read a thumbnail the file carries.
decode::SharedAnalysisImage raster_in_memory(const std::string& path) {
  if (const auto analysis = decode::cached_analysis(path); analysis && analysis->whole_picture)
    return analysis->image;
  const auto held = decode::held_picture(path);
  return held ? held->raster : nullptr;
}

// A small grey picture of a file cheap to decode small (a JPEG: DCT-scaled, its luma alone).
decode::SharedAnalysisImage small_grey(const std::string& path) {
  if (decode::dear_to_decode(path)) return nullptr;
  auto grey = decode::seen_grey(path, kSmallGreySide);
  if (!grey || grey->pixel_count() == 0 || grey->u8.size() < grey->pixel_count()) return nullptr;
  return std::make_shared<const decode::AnalysisImage>(
      decode::AnalysisImage{grey->width, grey->height, std::move(grey->u8)});
}

}  // namespace

// The pictures, small decodes and windows of the group's files, decoded once: by the file
// and the long side it was decoded to, or by the file and the window; none when unreadable.
// Looks on several threads share them: the first to ask for one decodes it, the others wait
// for it.
struct SeenPictures::Held {
  struct Slot {
    std::once_flag decoded;
    Grey grey;
  };
  // Slots never move once made: the views stay on their samples.
  std::mutex mu;
  std::map<std::pair<std::string, std::uint32_t>, std::unique_ptr<Slot>> pictures;
  std::map<std::pair<std::string, std::array<int, 4>>, std::unique_ptr<Slot>> windows;
  std::size_t decodes = 0;

  template <class Key>
  Slot& slot(std::map<Key, std::unique_ptr<Slot>>& slots, Key key) {
    std::lock_guard lock(mu);
    auto& held = slots[std::move(key)];
    if (!held) {
      held = std::make_unique<Slot>();
      ++decodes;
    }
    return *held;
  }

  const std::optional<cv::Mat>& at(const std::filesystem::path& path, std::uint32_t side) {
    Slot& s = slot(pictures, std::pair(path.string(), side));
    std::call_once(s.decoded, [&] { s.grey.take(decode::seen_grey(path, side)); });
    return s.grey.view;
  }

  // A JPEG looked at full size whose pixels cost more to transform than its data to read,
  // and which shows no frame on a small decode, is read only in the windows the comparison
  // needs; other files, a JPEG of much data (each read of which costs most of a whole
  // decode), a framed one and a JPEG looked at smaller are decoded whole.
  std::optional<Sight> sight(const SeenFile& file, double scale) {
    const std::uint32_t long_side = std::max(file.width, file.height);
    if (scale == 1.0 && long_side > 2 * kBoxSide && decode::is_jpeg_extension(file.path) &&
        little_data(file)) {
      // A frame is found on the picture at full size: its edges, a few pixels off on the
      // small one, would move the windows off each other.
      const auto& small = at(file.path, box_side(long_side));
      if (small && same_shape(*small, file.width, file.height) &&
          box_of(*small).pixels() == small->total())
        return Sight{file.path,
                     file.width,
                     file.height,
                     long_side,
                     PictureBox{0, 0, file.width, file.height},
                     nullptr};
    }
    const std::uint32_t side = std::max(1u, std::uint32_t(std::lround(long_side * scale)));
    const auto& picture = at(file.path, side);
    if (!picture) return std::nullopt;
    return Sight{file.path,
                 std::uint32_t(picture->cols),
                 std::uint32_t(picture->rows),
                 side,
                 box_of(*picture),
                 &*picture};
  }

  // The window of the picture as the look reads it; a JPEG that cannot be cut is decoded whole.
  std::optional<cv::Mat> window(const Sight& sight, const cv::Rect& r) {
    if (sight.whole != nullptr) return (*sight.whole)(r);
    Slot& s =
        slot(windows, std::pair(sight.path.string(), std::array{r.x, r.y, r.width, r.height}));
    std::call_once(s.decoded, [&] { s.grey.take(seen_window(sight.path, r)); });
    if (s.grey.view) return *s.grey.view;
    const auto& picture = at(sight.path, sight.side);
    if (!picture || picture->cols != int(sight.width) || picture->rows != int(sight.height))
      return std::nullopt;
    return (*picture)(r);
  }

  // Lets go of the file's pictures, which no look may be reading.
  void forget(const std::string& path) {
    std::lock_guard lock(mu);
    const auto drop = [&](auto& slots) {
      for (auto it = slots.begin(); it != slots.end();)
        it = it->first.first == path ? slots.erase(it) : std::next(it);
    };
    drop(pictures);
    drop(windows);
  }
  // Whether the JPEG's data is light: its decode spent on its pixels more than on its data.
  bool little_data(const SeenFile& file) const {
    std::error_code ec;
    const auto bytes = std::filesystem::file_size(file.path, ec);
    return !ec && 8.0 * double(bytes) < light_below * double(file.width) * double(file.height);
  }
  double light_below = kWindowedBitsPerPixel;
  // The long side of the decode that shows whether a picture is framed: an eighth of the
  // picture's (the DCT's cheapest scale), at least kBoxSide.
  static constexpr std::uint32_t kBoxSide = 256;
  static std::uint32_t box_side(std::uint32_t long_side) {
    return std::max((long_side + 7) / 8, kBoxSide);
  }
};

SeenPictures::SeenPictures(double light_below) : held_(std::make_unique<Held>()) {
  held_->light_below = light_below;
}
SeenPictures::~SeenPictures() = default;
std::size_t SeenPictures::decodes() const {
  std::lock_guard lock(held_->mu);
  return held_->decodes;
}
void SeenPictures::forget(const std::filesystem::path& path) {
  held_->forget(path.string());
}

PictureBox picture_box(std::span<const std::uint8_t> gray, std::uint32_t width,
                       std::uint32_t height) {
  const PictureBox whole{0, 0, width, height};
  if (width == 0 || height == 0 || gray.size() < std::size_t{width} * height) return whole;
  const std::uint8_t* data = gray.data();
  const auto row = [&](std::uint32_t y, std::uint32_t x0, std::uint32_t x1) {
    return near_uniform(data + std::size_t{y} * width + x0, x1 - x0, 1);
  };
  const auto column = [&](std::uint32_t x, std::uint32_t y0, std::uint32_t y1) {
    return near_uniform(data + std::size_t{y0} * width + x, y1 - y0, width);
  };
  std::uint32_t top = 0, bottom = height, left = 0, right = width;
  while (top < bottom && row(top, 0, width)) ++top;
  while (bottom > top && row(bottom - 1, 0, width)) --bottom;
  while (left < right && column(left, top, bottom)) ++left;
  while (right > left && column(right - 1, top, bottom)) --right;
  if ((bottom - top) * 10 < height || (right - left) * 10 < width) return whole;
  return {left, top, right - left, bottom - top};
}

bool pictures_apart(const decode::AnalysisImage& larger, const decode::AnalysisImage& smaller) {
  const auto view = [](const decode::AnalysisImage& image) -> std::optional<cv::Mat> {
    if (image.width == 0 || image.height == 0 ||
        image.pixels.size() < std::size_t{image.width} * image.height)
      return std::nullopt;
    return cv::Mat(int(image.height), int(image.width), CV_8U,
                   const_cast<std::uint8_t*>(image.pixels.data()));
  };
  const auto l = view(larger), s = view(smaller);
  if (!l || !s) return false;
  for (const cv::Mat* m : {&*l, &*s})
    if (box_of(*m).pixels() != m->total()) return false;  // framed: its box is looked for
  cv::Mat stretched;
  cv::resize(*s, stretched, l->size(), 0, 0, cv::INTER_LINEAR);
  const auto a = fine_detail(*l), b = fine_detail(stretched);
  cv::Scalar mean_a, spread_a, mean_b, spread_b;
  cv::meanStdDev(a, mean_a, spread_a);
  cv::meanStdDev(b, mean_b, spread_b);
  if (spread_a[0] < kDetailSpread || spread_b[0] < kDetailSpread) return false;
  const double covariance = cv::mean((a - mean_a[0]).mul(b - mean_b[0]))[0];
  return covariance / (spread_a[0] * spread_b[0]) < kLinedUpDetail;
}

bool files_apart(const std::string& larger, const std::string& smaller) {
  auto l = raster_in_memory(larger), s = raster_in_memory(smaller);
  if (!l && !s) return false;
  if (!l) l = small_grey(larger);
  if (!s) s = small_grey(smaller);
  return l && s && pictures_apart(*l, *s);
}

std::vector<std::optional<EnlargementLook>> look_for_enlargements(std::span<const LookPair> pairs) {
  std::vector<std::optional<EnlargementLook>> out(pairs.size());
  SeenPictures seen;
  // A file's pictures are let go after the last look that reads them, so a group holds those
  // of the looks running and of the sources still awaited.
  std::mutex mu;
  std::map<std::string, std::size_t> reads;
  for (const auto& pair : pairs)
    for (const SeenFile* file : {&pair.larger, &pair.smaller}) ++reads[file->path.string()];
  parallel_for_each_index(pairs.size(), [&](std::size_t i) {
    const LookPair& pair = pairs[i];
    if (files_apart(pair.larger.path.string(), pair.smaller.path.string()))
      out[i] =
          EnlargementLook{std::uint64_t{pair.larger.width} * pair.larger.height,
                          std::uint64_t{pair.smaller.width} * pair.smaller.height, std::nullopt};
    else
      out[i] = look_for_enlargement(pair.larger, pair.smaller, seen);
    std::lock_guard lock(mu);
    for (const SeenFile* file : {&pair.larger, &pair.smaller})
      if (--reads[file->path.string()] == 0) seen.forget(file->path);
  });
  return out;
}

std::optional<EnlargementLook> look_for_enlargement(const SeenFile& larger,
                                                    const SeenFile& smaller) {
  SeenPictures seen;
  return look_for_enlargement(larger, smaller, seen);
}

std::optional<EnlargementLook> look_for_enlargement(const SeenFile& larger, const SeenFile& smaller,
                                                    SeenPictures& seen) {
  const double l_long = std::max(larger.width, larger.height);
  const double s_long = std::max(smaller.width, smaller.height);
  if (l_long == 0 || s_long == 0) return std::nullopt;
  // The smaller at its own resolution (an enlargement's content ends there), the larger at
  // the same scale, which still holds the detail a picture of its own would add.
  const double k = std::min(1.0, kSmallerSide / s_long);
  auto& held = *seen.held_;
  const auto s = held.sight(smaller, k);
  const auto l = s ? held.sight(larger, k) : std::nullopt;
  if (!l || !s) return std::nullopt;
  const PictureBox lb = l->box, sb = s->box;
  EnlargementLook look;
  look.box_pixels =
      full_size(lb, std::uint64_t{l->width} * l->height, double(larger.width) * larger.height);
  look.smaller_box_pixels =
      full_size(sb, std::uint64_t{s->width} * s->height, double(smaller.width) * smaller.height);
  const double factor = std::sqrt(double(look.box_pixels) /
                                  double(std::max<std::uint64_t>(look.smaller_box_pixels, 1)));
  if (factor < 1.1) return look;
  // A window in the middle of both boxes, the smaller's at most kWindow pixels a side.
  const int sw = std::min<int>(int(sb.width), kWindow), sh = std::min<int>(int(sb.height), kWindow);
  const double fx = double(lb.width) / sb.width, fy = double(lb.height) / sb.height;
  const cv::Rect s_rect(int(sb.x) + (int(sb.width) - sw) / 2, int(sb.y) + (int(sb.height) - sh) / 2,
                        sw, sh);
  const int lw = std::min<int>(int(lb.width), int(std::lround(sw * fx)));
  const int lh = std::min<int>(int(lb.height), int(std::lround(sh * fy)));
  const cv::Rect l_rect(int(lb.x) + int(std::lround((s_rect.x - int(sb.x)) * fx)),
                        int(lb.y) + int(std::lround((s_rect.y - int(sb.y)) * fy)), lw, lh);
  if (sw < 8 || sh < 8 || (l_rect & cv::Rect(0, 0, int(l->width), int(l->height))) != l_rect)
    return look;
  const auto s_window = held.window(*s, s_rect);
  const auto l_window = s_window ? held.window(*l, l_rect) : std::nullopt;
  if (!s_window || !l_window) return std::nullopt;
  // What the larger holds beyond the smaller enlarged to its size, against the detail the
  // smaller carries in its own top band of that width.
  cv::Mat l_f, s_f, s_up;
  l_window->convertTo(l_f, CV_32F);
  s_window->convertTo(s_f, CV_32F);
  cv::resize(s_f, s_up, l_f.size(), 0, 0, cv::INTER_CUBIC);
  const cv::Mat beyond = l_f - s_up;
  const double above = cv::mean(beyond.mul(beyond))[0];
  const double own = band_energy(*s_window, std::min(fx, fy));
  look.detail_ratio = own > 0 ? above / own : (above > 0 ? 1e9 : 0.0);
  return look;
}

}  // namespace zeph_core::quality
