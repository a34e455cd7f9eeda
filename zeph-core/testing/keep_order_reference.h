// A plain, step-by-step statement of the keep order kept only to check the real one against
// it: fidelity tiers from floating-point logarithms, then the strategy's order as written.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

namespace zeph_testing {

struct ReferenceMember {
  std::uint64_t size = 0;               // file bytes
  std::uint32_t width = 0, height = 0;  // 0 x 0: unknown
  std::string format;
};

struct ReferenceTier {
  std::uint32_t pixels = 0, bytes = 0;
  friend bool operator==(const ReferenceTier&, const ReferenceTier&) = default;
};

// floor(log2(largest / value)), taken literally; a file of 0 bytes ranks 64 below a larger one.
inline std::uint32_t reference_halvings(double largest, double value) {
  if (largest == 0) return 0;
  if (value == 0) return 64;
  return static_cast<std::uint32_t>(std::floor(std::log2(largest / value)));
}

// Pixel tier against the group's largest picture; byte tier against the largest file of the
// same picture size and format; members of unknown size are tier 0.
inline std::vector<ReferenceTier> reference_tiers(const std::vector<ReferenceMember>& m) {
  auto known = [](const ReferenceMember& x) { return x.width > 0 && x.height > 0; };
  auto pixels = [](const ReferenceMember& x) { return double(x.width) * double(x.height); };
  std::vector<ReferenceTier> out(m.size());
  for (std::size_t i = 0; i < m.size(); ++i) {
    if (!known(m[i])) continue;
    double most = 0, largest_file = 0;
    for (const auto& o : m) {
      if (!known(o)) continue;
      most = std::max(most, pixels(o));
      if (o.width == m[i].width && o.height == m[i].height && o.format == m[i].format)
        largest_file = std::max(largest_file, double(o.size));
    }
    out[i].pixels = reference_halvings(most, pixels(m[i]));
    out[i].bytes = reference_halvings(largest_file, double(m[i].size));
  }
  return out;
}

// Positions 0..n-1 in keep order: tier (pixels, then bytes) first, then `before` (the
// strategy's order as its rules state it), the rest in the given order.
inline std::vector<std::size_t> reference_keep_order(
    const std::vector<ReferenceMember>& members,
    const std::function<bool(std::size_t, std::size_t)>& before) {
  const auto tiers = reference_tiers(members);
  std::vector<std::size_t> order(members.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (tiers[a].pixels != tiers[b].pixels) return tiers[a].pixels < tiers[b].pixels;
    if (tiers[a].bytes != tiers[b].bytes) return tiers[a].bytes < tiers[b].bytes;
    return before(a, b);
  });
  return order;
}

}  // namespace zeph_testing
