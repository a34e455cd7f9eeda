#include "compare/picture_match.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <tuple>
#include <utility>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>

namespace zeph_core::compare {
namespace {

// Lowe's ratio: a match counts when its best distance is clearly below the second best.
constexpr float kRatio = 0.75f;
// RANSAC's reprojection limit in pixels of the scaled picture.
constexpr double kInlierPixels = 3.0;
// FAST's corner threshold: below OpenCV's 20, so smooth pictures (products, soft scans) still
// give a few hundred points.
constexpr int kFastThreshold = 10;
// The small pictures the transform is checked on: a quarter of each side.
constexpr int kSmallShrink = 4;

}  // namespace

namespace {

// The grey picture at kMatchSide on its long side: every picture at one scale, so a resized
// copy meets its original at the same size.
cv::Mat scaled_of(const std::uint8_t* grey, std::uint32_t width, std::uint32_t height) {
  const cv::Mat source(static_cast<int>(height), static_cast<int>(width), CV_8UC1,
                       const_cast<std::uint8_t*>(grey));
  const double scale = static_cast<double>(kMatchSide) / std::max(width, height);
  const cv::Size size(std::max(1, static_cast<int>(std::lround(width * scale))),
                      std::max(1, static_cast<int>(std::lround(height * scale))));
  cv::Mat scaled;
  cv::resize(source, scaled, size, 0, 0, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
  return scaled;
}

void set_small(PictureFeatures& out, const cv::Mat& scaled) {
  cv::Mat small;
  cv::resize(
      scaled, small,
      cv::Size(std::max(1, scaled.cols / kSmallShrink), std::max(1, scaled.rows / kSmallShrink)), 0,
      0, cv::INTER_AREA);
  out.width = static_cast<std::uint32_t>(small.cols);
  out.height = static_cast<std::uint32_t>(small.rows);
  out.small.assign(small.datastart, small.dataend);
}

void set_key_points(PictureFeatures& out, const cv::Mat& scaled) {
  auto orb =
      cv::ORB::create(kMatchFeatures, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, kFastThreshold);
  std::vector<cv::KeyPoint> points;
  cv::Mat descriptors;
  orb->detectAndCompute(scaled, cv::noArray(), points, descriptors);
  if (points.empty() || descriptors.empty()) return;
  out.xy.clear();
  out.xy.reserve(points.size() * 2);
  for (const auto& p : points) {
    out.xy.push_back(p.pt.x);
    out.xy.push_back(p.pt.y);
  }
  const auto row = static_cast<std::size_t>(descriptors.cols);
  out.descriptors.assign(points.size() * row, 0);
  for (int r = 0; r < descriptors.rows; ++r)
    std::copy_n(descriptors.ptr<std::uint8_t>(r), row, out.descriptors.data() + r * row);
}

}  // namespace

PictureFeatures picture_features(const std::uint8_t* grey, std::uint32_t width,
                                 std::uint32_t height) {
  PictureFeatures out;
  if (!grey || width == 0 || height == 0) return out;
  const cv::Mat scaled = scaled_of(grey, width, height);
  set_small(out, scaled);
  set_key_points(out, scaled);
  return out;
}

PictureFeatures small_picture_features(const std::uint8_t* grey, std::uint32_t width,
                                       std::uint32_t height) {
  PictureFeatures out;
  if (!grey || width == 0 || height == 0) return out;
  set_small(out, scaled_of(grey, width, height));
  return out;
}

void add_key_points(PictureFeatures& features, const std::uint8_t* grey, std::uint32_t width,
                    std::uint32_t height) {
  if (!grey || width == 0 || height == 0) return;
  set_key_points(features, scaled_of(grey, width, height));
}

namespace {

struct Moments {
  double n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  void add(double u, double v) {
    n += 1;
    sx += u;
    sy += v;
    sxx += u * u;
    syy += v * v;
    sxy += u * v;
  }
  double var_x() const { return sxx - sx * sx / n; }
  double var_y() const { return syy - sy * sy / n; }
  double correlation() const {
    const double vx = var_x(), vy = var_y();
    if (n < 16 || vx <= 0 || vy <= 0) return 0;
    return (sxy - sx * sy / n) / std::sqrt(vx * vy);
  }
};

// Blocks of the overlap per side, and the grey deviation below which a block is too flat to
// judge (its correlation follows noise).
constexpr int kBlocks = 4;
constexpr double kBlockDeviationMin = 6.0;

// The correlations of the small pictures where `transform` (a's scaled picture to b's) lays b
// on a (over the overlap, and the least of its blocks with detail), and the share of a that b
// covers. A block tells pictures of one layout apart where they differ only there (the label
// of a product, a marker's cells).
void laid_correlation(const PictureFeatures& a, const PictureFeatures& b, const cv::Mat& transform,
                      PictureMatch& out) {
  if (a.small.empty() || b.small.empty()) return;
  cv::Mat m = transform.clone();
  m.at<double>(0, 2) /= kSmallShrink;  // the small pictures are smaller than the scaled ones
  m.at<double>(1, 2) /= kSmallShrink;
  const cv::Mat sa(static_cast<int>(a.height), static_cast<int>(a.width), CV_8UC1,
                   const_cast<std::uint8_t*>(a.small.data()));
  const cv::Mat sb(static_cast<int>(b.height), static_cast<int>(b.width), CV_8UC1,
                   const_cast<std::uint8_t*>(b.small.data()));
  cv::Mat laid, covered;
  cv::warpAffine(sb, laid, m, sa.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, 0);
  cv::warpAffine(cv::Mat(sb.size(), CV_8UC1, cv::Scalar(255)), covered, m, sa.size(),
                 cv::INTER_NEAREST | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, 0);
  // Pixels next to the edge of b mix in the border colour.
  cv::erode(covered, covered, cv::Mat(), cv::Point(-1, -1), 2);
  Moments all;
  std::array<Moments, kBlocks * kBlocks> block;
  for (int y = 0; y < sa.rows; ++y) {
    const auto* pa = sa.ptr<std::uint8_t>(y);
    const auto* pb = laid.ptr<std::uint8_t>(y);
    const auto* pc = covered.ptr<std::uint8_t>(y);
    const int by = y * kBlocks / sa.rows;
    for (int x = 0; x < sa.cols; ++x) {
      if (!pc[x]) continue;
      all.add(pa[x], pb[x]);
      block[by * kBlocks + x * kBlocks / sa.cols].add(pa[x], pb[x]);
    }
  }
  out.overlap = static_cast<float>(all.n / (static_cast<double>(sa.rows) * sa.cols));
  out.correlation = static_cast<float>(all.correlation());
  double least = out.correlation;
  for (const auto& k : block) {
    if (k.n < 16) continue;
    const double floor = kBlockDeviationMin * kBlockDeviationMin * k.n;
    if (k.var_x() < floor && k.var_y() < floor) continue;
    least = std::min(least, k.correlation());
  }
  out.block_correlation = static_cast<float>(least);
}

}  // namespace

PictureMatch match_pictures(const PictureFeatures& a, const PictureFeatures& b) {
  PictureMatch out;
  if (a.count() < 2 || b.count() < 2) return out;
  const auto rows = [](const PictureFeatures& f) {
    return cv::Mat(static_cast<int>(f.count()), static_cast<int>(f.descriptors.size() / f.count()),
                   CV_8UC1, const_cast<std::uint8_t*>(f.descriptors.data()));
  };
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<std::vector<cv::DMatch>> knn;
  matcher.knnMatch(rows(a), rows(b), knn, 2);
  std::vector<cv::Point2f> from, to;
  for (const auto& m : knn) {
    if (m.size() < 2 || m[0].distance >= kRatio * m[1].distance) continue;
    const auto i = static_cast<std::size_t>(m[0].queryIdx),
               j = static_cast<std::size_t>(m[0].trainIdx);
    from.emplace_back(a.xy[2 * i], a.xy[2 * i + 1]);
    to.emplace_back(b.xy[2 * j], b.xy[2 * j + 1]);
  }
  if (from.size() < 3) return out;
  std::vector<std::uint8_t> inliers;
  const cv::Mat transform =
      cv::estimateAffinePartial2D(from, to, inliers, cv::RANSAC, kInlierPixels);
  if (transform.empty()) return out;
  out.inliers = static_cast<std::uint32_t>(std::count(inliers.begin(), inliers.end(), 1));
  laid_correlation(a, b, transform, out);
  return out;
}

PictureMatch aligned_match(const PictureFeatures& a, const PictureFeatures& b) {
  PictureMatch out;
  if (a.small.empty() || b.small.empty()) return out;
  const double aspect_a = static_cast<double>(a.width) / a.height;
  const double aspect_b = static_cast<double>(b.width) / b.height;
  if (std::abs(aspect_a - aspect_b) > kAlignedAspect * std::max(aspect_a, aspect_b)) return out;
  // a's scaled picture to b's: both lie at one scale, so only the rounding of their sides.
  cv::Mat transform = cv::Mat::zeros(2, 3, CV_64F);
  transform.at<double>(0, 0) = static_cast<double>(b.width) / a.width;
  transform.at<double>(1, 1) = static_cast<double>(b.height) / a.height;
  laid_correlation(a, b, transform, out);
  return out;
}

bool aligned_copy(const PictureFeatures& a, const PictureFeatures& b) {
  const auto m = aligned_match(a, b);
  return m.overlap >= 0.9f && m.correlation >= kAlignedCorrelation &&
         m.block_correlation >= kAlignedBlockCorrelation;
}

}  // namespace zeph_core::compare

namespace zeph_core::compare {

PictureVerdict look_at_pictures(const PictureFeatures& a, const PictureFeatures& b) {
  return picture_verdict(match_pictures(a, b));
}

}  // namespace zeph_core::compare
