/*
 * Decides how a bucket of linked photos is split into lists worth grouping, by capture time and
 * dHash distance. candidate_lists drives this: it asks mostly_timed whether times can be used,
 * keeps tight buckets whole through all_pairs_within, and otherwise separates the members
 * dominant_time_run picks from the rest. near_copy is a separate, stricter test of one pair.
 * Members are indices into the photo list and the dHash lookup, used unchecked, so they must be in
 * range for both.
 */
#include "compare/group.h"

#include <algorithm>
#include <cstdlib>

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
  // The same test as mostly_timed, and the two must stay in step: with 5 members, 2 timed ones are
  // too few and 3 are enough.
  if (timed.size() < 2 || 2 * timed.size() < members.size()) return std::nullopt;
  // Stable, so equal times keep member order and reruns agree.
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::size_t best_begin = 0, best_len = 0;
  std::uint64_t best_size = 0;
  std::size_t begin = 0;
  // Runs one step past the end so that the last run is closed and weighed too.
  for (std::size_t i = 1; i <= timed.size(); ++i) {
    // Only neighbours are compared, so a run may span more than two hours: times 0, 7200 and 14401
    // cut only before the last, whose gap is 7201.
    const bool cut =
        i == timed.size() || timed[i].first - timed[i - 1].first > 7200;  // compare as i64 values
    if (!cut) continue;
    const std::size_t len = i - begin;
    std::uint64_t largest = 0;
    for (std::size_t k = begin; k < i; ++k)
      largest = std::max(largest, photos[timed[k].second].size);
    // The longer run wins, then the one holding the largest file; on a full tie the earliest
    // stays.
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

bool near_copy(std::uint64_t first, std::uint64_t other, const DhashLookup& dhashes,
               const PhashMap& phashes, const ColourMap& colours) noexcept {
  if (hamming(dhashes[first], dhashes[other]) > kNearCopyDhashMax) return false;
  // A pHash missing on either side, or an index past the end of the map, skips this check and does
  // not fail the pair.
  if (first < phashes.size() && other < phashes.size() && phashes[first] && phashes[other] &&
      hamming(*phashes[first], *phashes[other]) > 28)
    return false;
  const bool both =
      first < colours.size() && other < colours.size() && colours[first] && colours[other];
  return !both || colour_parts_within(*colours[first], *colours[other], 56, 56);
}

bool mostly_timed(std::span<const std::uint64_t> members,
                  std::span<const model::PhotoFile> photos) {
  std::size_t timed = 0;
  for (auto m : members)
    if (photos[m].captured_at && parse_capture_time(*photos[m].captured_at)) ++timed;
  return timed >= 2 && 2 * timed >= members.size();
}

bool all_pairs_within(std::span<const std::uint64_t> members, const DhashLookup& dhashes,
                      std::uint32_t limit) noexcept {
  for (std::size_t a = 0; a < members.size(); ++a)
    for (std::size_t b = a + 1; b < members.size(); ++b)
      if (hamming(dhashes[members[a]], dhashes[members[b]]) > limit) return false;
  return true;
}

namespace {

// Two capture times more than two hours apart.
bool apart_in_time(const model::PhotoFile& a, const model::PhotoFile& b) {
  // A missing or unreadable time counts as not apart, so only two known times can separate a pair.
  if (!a.captured_at || !b.captured_at) return false;
  const auto ta = parse_capture_time(*a.captured_at), tb = parse_capture_time(*b.captured_at);
  if (!ta || !tb) return false;
  // Unsigned difference: no overflow on extreme years.
  const auto x = static_cast<std::uint64_t>(*ta), y = static_cast<std::uint64_t>(*tb);
  return (*ta > *tb ? x - y : y - x) > 7200;
}

}  // namespace

std::vector<std::vector<std::uint64_t>> candidate_lists(std::span<const std::uint64_t> members,
                                                        const DhashLookup& dhashes,
                                                        std::span<const model::PhotoFile> photos) {
  std::vector<std::vector<std::uint64_t>> out;
  const std::size_t n = members.size();
  if (n < 2) return out;
  const std::vector<std::uint64_t> whole(members.begin(), members.end());
  if (!mostly_timed(members, photos)) return {whole};
  if (n == 2) {
    // Both photos have a readable time here, as mostly_timed asks for at least two. A pair too far
    // apart yields no list at all.
    if (!apart_in_time(photos[members[0]], photos[members[1]])) out.push_back(whole);
    return out;
  }
  // Close hashes outweigh time gaps: such a bucket stays whole even when its photos were taken
  // days apart.
  if (all_pairs_within(members, dhashes, 18)) return {whole};
  auto run = dominant_time_run(members, photos);
  if (!run) return {whole};  // not reached: mostly timed members always have a run
  std::vector<std::uint64_t> rest;
  // The rest holds untimed members as well as those of the other runs, in member order.
  for (auto p : members)
    if (std::find(run->begin(), run->end(), p) == run->end()) rest.push_back(p);
  // One run took in everyone; the bucket is returned in its own order, not the run's time order.
  if (rest.empty()) return {whole};
  // A list of one is dropped, each side on its own: three photos taken three hours apart give a
  // run of one, which goes, and a rest of two, which is kept.
  if (run->size() >= 2) out.push_back(std::move(*run));
  if (rest.size() >= 2) out.push_back(std::move(rest));
  return out;
}

}  // namespace zeph_core::compare
