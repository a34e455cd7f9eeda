// A plain, step-by-step statement of the keep order kept only to check the real one against
// it: pixel levels in floating point, copies of one photo compared pair by pair, and the
// order built by taking, again and again, the strategy's best of the members that may come
// next.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "compare/group.h"
#include "hash/cached_hashes.h"

namespace zeph_testing {

struct ReferenceMember {
  std::uint64_t size = 0;               // file bytes
  std::uint32_t width = 0, height = 0;  // 0 x 0: unknown
  std::string format;
  std::int64_t modified_secs = 0;
  std::uint32_t modified_nanos = 0;
  std::optional<std::int64_t> captured;  // capture seconds
  std::optional<std::string> sub_seconds;
  bool names_camera = false;
  std::optional<std::uint32_t> jpeg_quality;
  std::optional<zeph_core::hash::FileHashes> hashes;
  std::optional<std::string> blake3;
  bool marked_copy = false;
  std::uint64_t scan_order = 0;
  bool edit_marked = false;
  bool resaved = false;
  std::optional<std::uint64_t> picture_pixels;  // the picture's own pixels, when fewer
};

inline bool reference_known(const ReferenceMember& m) {
  return m.width > 0 && m.height > 0;
}
inline double reference_pixels(const ReferenceMember& m) {
  return m.picture_pixels ? double(*m.picture_pixels) : double(m.width) * double(m.height);
}

// floor(log2(largest / value)), taken literally; a file of 0 bytes ranks 64 below a larger one.
inline std::uint32_t reference_halvings(double largest, double value) {
  if (largest == 0) return 0;
  if (value == 0) return 64;
  return static_cast<std::uint32_t>(std::floor(std::log2(largest / value)));
}

// Level 0: within 3 % of the most pixels; then within 3 % of the most pixels of the rest, and
// so on. Unknown sizes: level 0.
inline std::vector<std::uint32_t> reference_levels(const std::vector<ReferenceMember>& m) {
  std::vector<std::uint32_t> level(m.size(), 0);
  std::vector<bool> done(m.size(), false);
  for (std::size_t i = 0; i < m.size(); ++i) done[i] = !reference_known(m[i]);
  for (std::uint32_t l = 0;; ++l) {
    double top = -1;
    for (std::size_t i = 0; i < m.size(); ++i)
      if (!done[i]) top = std::max(top, reference_pixels(m[i]));
    if (top < 0) break;
    for (std::size_t i = 0; i < m.size(); ++i)
      if (!done[i] && (top - reference_pixels(m[i])) * 100.0 <= 3.0 * top) {
        level[i] = l;
        done[i] = true;
      }
  }
  return level;
}

// The grouping's strict near-copy test of two members' hashes; false when either is unknown.
inline bool reference_near(const ReferenceMember& a, const ReferenceMember& b) {
  if (!a.hashes || !b.hashes) return false;
  return zeph_core::compare::near_copy(0, 1, {a.hashes->dhash, b.hashes->dhash},
                                       {a.hashes->phash, b.hashes->phash},
                                       {a.hashes->colors, b.hashes->colors});
}

// Copies of one photo, as the rule says it (the caller checks the level).
inline bool reference_one_capture(const ReferenceMember& a, const ReferenceMember& b) {
  if (a.blake3 && b.blake3 && *a.blake3 == *b.blake3) return true;
  if (!reference_known(a) || !reference_known(b)) return false;
  if (!a.captured && !b.captured) return true;
  // One of them lost the capture time: a copy, whatever its hashes.
  if (a.captured.has_value() != b.captured.has_value()) return true;
  if (*a.captured != *b.captured) return false;
  if (a.sub_seconds && b.sub_seconds) return *a.sub_seconds == *b.sub_seconds;
  if (reference_near(a, b)) return true;
  if (!a.sub_seconds && !b.sub_seconds)
    return std::abs(double(a.modified_secs) - double(b.modified_secs)) > 10;
  return false;
}

// How a byte copy ranks among the copies of one file: older first, then a name without a mark.
inline auto reference_age(const ReferenceMember& m) {
  return std::tuple(m.modified_secs, m.modified_nanos, m.marked_copy);
}

// Whether member i has a copy of its photo written after it and none written before it.
inline bool reference_earliest_copy(const std::vector<ReferenceMember>& m, std::size_t i,
                                    bool identical = false) {
  const auto level = identical ? std::vector<std::uint32_t>(m.size(), 0) : reference_levels(m);
  bool later = false, earlier = false;
  for (std::size_t j = 0; j < m.size(); ++j) {
    if (j == i || level[j] != level[i]) continue;
    if (!identical && !reference_one_capture(m[i], m[j])) continue;
    const auto ti = std::tuple(m[i].modified_secs, m[i].modified_nanos);
    const auto tj = std::tuple(m[j].modified_secs, m[j].modified_nanos);
    later = later || ti < tj;
    earlier = earlier || tj < ti;
  }
  return later && !earlier;
}

// Positions 0..n-1 in keep order; `before` is the strategy's order (a strict total order).
// `identical`: byte copies, one level, one photo, the earlier by reference_age alone.
inline std::vector<std::size_t> reference_keep_order(
    const std::vector<ReferenceMember>& m,
    const std::function<bool(std::size_t, std::size_t)>& before, bool identical = false) {
  const std::size_t n = m.size();
  std::vector<std::uint32_t> level =
      identical ? std::vector<std::uint32_t>(n, 0) : reference_levels(m);
  std::vector<std::uint32_t> bytes(n, 0), quality_deficit(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    if (!reference_known(m[i])) continue;
    double largest = 0;
    std::uint32_t best_quality = 0;
    for (const auto& o : m)
      if (o.width == m[i].width && o.height == m[i].height && o.format == m[i].format &&
          !o.resaved && !o.edit_marked) {
        largest = std::max(largest, double(o.size));
        if (o.jpeg_quality) best_quality = std::max(best_quality, *o.jpeg_quality);
      }
    bytes[i] = largest < double(m[i].size) ? 0 : reference_halvings(largest, double(m[i].size));
    if (m[i].format == "jpeg" && m[i].jpeg_quality)
      quality_deficit[i] = best_quality - std::min(best_quality, *m[i].jpeg_quality);
  }
  // The original of copies of one photo: a capture time, camera names, sub-seconds, no
  // re-save, no editor's marks, JPEG quality, the byte tier, the age, then scan order.
  const auto rank = [&](std::size_t i) {
    return std::tuple(!m[i].captured, !m[i].names_camera, !m[i].sub_seconds, m[i].resaved,
                      m[i].edit_marked, quality_deficit[i], bytes[i], reference_age(m[i]),
                      m[i].scan_order);
  };
  // j must come before i.
  auto precedes = [&](std::size_t j, std::size_t i) {
    if (identical) return reference_age(m[j]) < reference_age(m[i]);
    if (level[j] != level[i] || !reference_one_capture(m[j], m[i])) return false;
    return rank(j) < rank(i);
  };
  std::vector<std::size_t> order;
  std::vector<bool> placed(n, false);
  while (order.size() < n) {
    std::uint32_t lowest = UINT32_MAX;
    for (std::size_t i = 0; i < n; ++i)
      if (!placed[i]) lowest = std::min(lowest, level[i]);
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i < n; ++i) {
      if (placed[i] || level[i] != lowest) continue;
      bool free = true;
      for (std::size_t j = 0; j < n; ++j)
        if (!placed[j] && j != i && precedes(j, i)) free = false;
      if (free && (!best || before(i, *best))) best = i;
    }
    placed[*best] = true;
    order.push_back(*best);
  }
  return order;
}

}  // namespace zeph_testing
