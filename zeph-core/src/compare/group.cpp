#include "compare/group.h"

#include <algorithm>
#include <map>

#include "compare/capture_time.h"
#include "compare/hamming.h"

namespace zeph_core::compare {

std::uint32_t max_pairwise_distance(std::span<const std::uint64_t> members,
                                    const DhashLookup& dhashes) noexcept {
  std::uint32_t best = 0;
  for (std::size_t a = 0; a < members.size(); ++a) {
    const std::uint64_t da = dhashes[members[a]];
    for (std::size_t b = a + 1; b < members.size(); ++b)
      best = std::max(best, hamming(da, dhashes[members[b]]));
  }
  return best;
}

std::optional<std::vector<std::uint64_t>> dominant_time_run(
    std::span<const std::uint64_t> members, std::span<const model::PhotoFile> photos) {
  std::vector<std::pair<std::int64_t, std::uint64_t>> timed;
  for (auto m : members)
    if (photos[m].captured_at)
      if (auto s = parse_capture_time(*photos[m].captured_at)) timed.emplace_back(*s, m);
  if (timed.size() < 2 || 2 * timed.size() < members.size()) return std::nullopt;
  // Stable, so equal times keep member order and reruns agree.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::size_t best_begin = 0, best_len = 0;
  std::uint64_t best_size = 0;
  std::size_t begin = 0;
  for (std::size_t i = 1; i <= timed.size(); ++i) {
    const bool cut =
        i == timed.size() || timed[i].first - timed[i - 1].first > 7200;  // compare as i64 values
    if (!cut) continue;
    const std::size_t len = i - begin;
    std::uint64_t largest = 0;
    for (std::size_t k = begin; k < i; ++k)
      largest = std::max(largest, photos[timed[k].second].size);
    if (len > best_len || (len == best_len && largest > best_size)) {
      best_begin = begin;
      best_len = len;
      best_size = largest;
    }
    begin = i;
  }
  std::vector<std::uint64_t> run;
  for (std::size_t k = best_begin; k < best_begin + best_len; ++k) run.push_back(timed[k].second);
  return run;
}

std::vector<std::vector<std::uint64_t>> recluster_strict(std::span<const std::uint64_t> members,
                                                         const DhashLookup& dhashes,
                                                         const PhashMap& phashes) {
  const std::size_t n = members.size();
  std::vector<std::uint64_t> parents(n);
  for (std::size_t i = 0; i < n; ++i) parents[i] = i;
  auto phash_of = [&](std::uint64_t photo) -> std::optional<std::uint64_t> {
    return photo < phashes.size() ? phashes[photo] : std::nullopt;
  };
  for (std::size_t f = 0; f < n; ++f) {
    const auto pf = phash_of(members[f]);
    for (std::size_t i = f + 1; i < n; ++i) {
      if (hamming(dhashes[members[f]], dhashes[members[i]]) > 6) continue;
      if (pf) {
        const auto pi = phash_of(members[i]);
        if (pi && hamming(*pf, *pi) > 28) continue;
      }
      const auto a = find_root(parents, f);
      const auto b = find_root(parents, i);
      if (a != b) parents[b] = a;
    }
  }
  // Roots in ascending order, members in list order.
  std::vector<std::size_t> slot(n, SIZE_MAX);
  std::vector<std::vector<std::uint64_t>> out;
  std::vector<std::uint64_t> root_of(n);
  for (std::size_t i = 0; i < n; ++i) root_of[i] = find_root(parents, i);
  for (std::size_t r = 0; r < n; ++r)
    if (root_of[r] == r) {
      slot[r] = out.size();
      out.emplace_back();
    }
  for (std::size_t i = 0; i < n; ++i) out[slot[root_of[i]]].push_back(members[i]);
  return out;
}

}  // namespace zeph_core::compare
