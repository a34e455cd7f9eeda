#include "quality/fidelity.h"

#include <algorithm>
#include <map>
#include <numeric>
#include <set>
#include <tuple>
#include <utility>

#include "cache/session.h"
#include "compare/capture_time.h"
#include "decode/orient.h"
#include "decode/pixel_size.h"
#include "exif/exif.h"
#include "exif/photo_fields.h"

namespace zeph_core::quality {
namespace {

std::uint64_t pixel_count(const cache::PixelSize& s) {
  return std::uint64_t{s.width} * s.height;
}

// `count` has fewer pixels than `top` by more than the tolerance.
bool below(std::uint64_t top, std::uint64_t count) {
  if (count >= top) return false;
  // (top - count) * 100 > top * tolerance, without overflow: top = 100 q + r.
  constexpr std::uint64_t t = kPixelTolerancePercent;
  const std::uint64_t q = top / 100, r = top % 100, d = top - count;
  if (d <= q * t) return false;
  const std::uint64_t extra = d - q * t;
  return extra > t || extra * 100 > r * t;
}

// Two copies whose modification times lie this far apart or closer may be a burst's frames.
constexpr std::int64_t kBurstWriteSecs = 10;

std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

}  // namespace

std::uint32_t halvings(std::uint64_t largest, std::uint64_t value) noexcept {
  if (largest == 0) return 0;
  if (value == 0) return 64;
  // The largest k with value * 2^k <= largest; shifting largest down cannot overflow.
  std::uint32_t k = 0;
  while (k < 63 && (largest >> (k + 1)) >= value) ++k;
  return k;
}

std::vector<std::uint32_t> pixel_levels(std::span<const KeepFacts> members) {
  std::vector<std::uint32_t> levels(members.size(), 0);
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].pixels.known()) known.push_back(i);
  std::stable_sort(known.begin(), known.end(), [&](std::size_t a, std::size_t b) {
    return pixel_count(members[a].pixels) > pixel_count(members[b].pixels);
  });
  std::uint32_t level = 0;
  std::uint64_t top = known.empty() ? 0 : pixel_count(members[known[0]].pixels);
  for (std::size_t i : known) {
    const std::uint64_t count = pixel_count(members[i].pixels);
    if (below(top, count)) {
      ++level;
      top = count;
    }
    levels[i] = level;
  }
  return levels;
}

bool one_capture(const KeepFacts& a, const KeepFacts& b) noexcept {
  if (a.blake3 && b.blake3 && *a.blake3 == *b.blake3) return true;
  if (!a.pixels.known() || !b.pixels.known()) return false;
  if (!a.captured && !b.captured) return true;
  if (!a.captured || !b.captured || *a.captured != *b.captured) return false;
  if (a.sub_seconds && b.sub_seconds) return *a.sub_seconds == *b.sub_seconds;
  if (a.sub_seconds || b.sub_seconds) return false;
  return distance(a.modified_secs, b.modified_secs) > kBurstWriteSecs;
}

bool earlier_copy(const KeepFacts& a, std::uint32_t a_bytes, const KeepFacts& b,
                  std::uint32_t b_bytes) noexcept {
  return std::tie(a.modified_secs, a_bytes, a.scan_order) <
         std::tie(b.modified_secs, b_bytes, b.scan_order);
}

std::vector<std::uint32_t> byte_tiers(std::span<const KeepFacts> members) {
  using Kind = std::tuple<std::uint32_t, std::uint32_t, std::string>;
  std::map<Kind, std::uint64_t> largest_file;
  const auto kind_of = [](const KeepFacts& m) {
    return Kind{m.pixels.width, m.pixels.height, m.pixels.format};
  };
  for (const auto& m : members) {
    if (!m.pixels.known()) continue;
    auto& top = largest_file[kind_of(m)];
    top = std::max(top, m.size);
  }
  std::vector<std::uint32_t> tiers(members.size(), 0);
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].pixels.known())
      tiers[i] = halvings(largest_file.at(kind_of(members[i])), members[i].size);
  return tiers;
}

KeepPlan::KeepPlan(std::span<const KeepFacts> members, bool identical)
    : level_(members.size(), 0),
      later_(members.size()),
      earlier_count_(members.size(), 0),
      has_copy_(members.size(), false) {
  const std::size_t n = members.size();
  const auto must_precede = [&](std::size_t a, std::size_t b) {
    later_[a].push_back(b);
    ++earlier_count_[b];
    has_copy_[a] = has_copy_[b] = true;
  };
  if (identical) {
    // Byte copies: older files first; copies of one time are left to the strategy. Every
    // member of one time precedes every member of the next later time.
    std::vector<std::size_t> by_time(n);
    std::iota(by_time.begin(), by_time.end(), std::size_t{0});
    std::stable_sort(by_time.begin(), by_time.end(), [&](std::size_t a, std::size_t b) {
      return members[a].modified_secs < members[b].modified_secs;
    });
    for (std::size_t i : by_time) has_copy_[i] = n >= 2;
    std::size_t run = 0;  // start of the previous run of equal times
    for (std::size_t k = 1; k <= n; ++k) {
      if (k < n && members[by_time[k]].modified_secs == members[by_time[run]].modified_secs)
        continue;
      // by_time[run .. k) is one run; chain it to the next run.
      if (k < n) {
        std::size_t next_end = k;
        while (next_end < n &&
               members[by_time[next_end]].modified_secs == members[by_time[k]].modified_secs)
          ++next_end;
        for (std::size_t r = run; r < k; ++r)
          for (std::size_t s = k; s < next_end; ++s) must_precede(by_time[r], by_time[s]);
      }
      run = k;
    }
    return;
  }

  level_ = pixel_levels(members);
  const auto bytes = byte_tiers(members);
  const auto earlier = [&](std::size_t a, std::size_t b) {
    return earlier_copy(members[a], bytes[a], members[b], bytes[b]);
  };
  // Classes whose members are pairwise copies of one capture: each is chained oldest first.
  std::map<std::tuple<std::uint32_t, int, std::int64_t, std::string>, std::vector<std::size_t>>
      cliques;
  // Members of one capture second without sub-seconds: copies only when written apart.
  std::map<std::pair<std::uint32_t, std::int64_t>, std::vector<std::size_t>> seconds;
  for (std::size_t i = 0; i < n; ++i) {
    const KeepFacts& m = members[i];
    if (m.blake3) cliques[{level_[i], 0, 0, *m.blake3}].push_back(i);
    if (!m.pixels.known()) continue;
    if (!m.captured)
      cliques[{level_[i], 1, 0, {}}].push_back(i);
    else if (m.sub_seconds)
      cliques[{level_[i], 2, *m.captured, *m.sub_seconds}].push_back(i);
    else
      seconds[{level_[i], *m.captured}].push_back(i);
  }
  for (auto& [key, list] : cliques) {
    std::sort(list.begin(), list.end(), earlier);
    for (std::size_t k = 1; k < list.size(); ++k) must_precede(list[k - 1], list[k]);
  }
  for (auto& [key, list] : seconds)
    for (std::size_t a = 0; a < list.size(); ++a)
      for (std::size_t b = a + 1; b < list.size(); ++b) {
        const std::size_t x = list[a], y = list[b];
        if (!one_capture(members[x], members[y])) continue;
        if (earlier(x, y))
          must_precede(x, y);
        else
          must_precede(y, x);
      }
}

std::vector<std::size_t> KeepPlan::order(
    const std::function<bool(std::size_t, std::size_t)>& before) const {
  const std::size_t n = level_.size();
  std::vector<std::size_t> out;
  out.reserve(n);
  std::vector<std::uint32_t> waiting = earlier_count_;
  std::map<std::uint32_t, std::vector<std::size_t>> by_level;
  for (std::size_t i = 0; i < n; ++i) by_level[level_[i]].push_back(i);
  const auto cmp = [&](std::size_t a, std::size_t b) { return before(a, b); };
  for (const auto& [level, list] : by_level) {
    std::set<std::size_t, decltype(cmp)> ready(cmp);
    for (std::size_t i : list)
      if (waiting[i] == 0) ready.insert(i);
    while (!ready.empty()) {
      const std::size_t i = *ready.begin();
      ready.erase(ready.begin());
      out.push_back(i);
      for (std::size_t j : later_[i])
        if (--waiting[j] == 0) ready.insert(j);
    }
  }
  return out;
}

std::vector<bool> KeepPlan::may_lead() const {
  std::vector<bool> out(level_.size(), false);
  if (level_.empty()) return out;
  const std::uint32_t best = *std::min_element(level_.begin(), level_.end());
  for (std::size_t i = 0; i < level_.size(); ++i)
    out[i] = level_[i] == best && earlier_count_[i] == 0;
  return out;
}

cache::PixelSize cached_pixel_size(const std::filesystem::path& path) {
  if (auto hit = cache::cache_get(cache::CacheKind::PixelSize, path))
    if (const auto* size = std::get_if<cache::PixelSize>(&*hit)) return *size;
  // A size stored before sizes were given as seen holds for a photo that needs no turning.
  if (auto old = cache::cache_get_before_orientation(cache::CacheKind::PixelSize, path))
    if (const auto* size = std::get_if<cache::PixelSize>(&*old);
        size && decode::seen_as_stored(path)) {
      cache::cache_put(cache::CacheKind::PixelSize, path, std::nullopt, *size);
      return *size;
    }
  auto read = decode::read_pixel_size(path);
  if (!read) return {};  // not opened: nothing worth remembering
  cache::cache_put(cache::CacheKind::PixelSize, path, std::nullopt, *read);
  return *read;
}

std::optional<std::string> read_sub_seconds(const std::filesystem::path& path) {
  const auto data = exif::read_exif(path);
  if (!data) return std::nullopt;
  return exif::capture_sub_seconds(*data);
}

std::vector<KeepFacts> member_facts(std::span<const model::PhotoFile> photos,
                                    std::span<const std::size_t> members, bool identical) {
  std::vector<KeepFacts> facts(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const model::PhotoFile& p = photos[members[i]];
    KeepFacts& f = facts[i];
    f.size = p.size;
    if (!identical) f.pixels = cached_pixel_size(p.path);  // byte copies share theirs
    f.modified_secs = p.modified_secs;
    if (p.captured_at) f.captured = compare::parse_capture_time(*p.captured_at);
    f.blake3 = p.blake3;
    f.scan_order = members[i];
  }
  if (identical) return facts;
  // Sub-seconds only tell apart members of one capture second on one level.
  const auto levels = pixel_levels(facts);
  std::map<std::pair<std::uint32_t, std::int64_t>, std::uint32_t> sharing;
  for (std::size_t i = 0; i < facts.size(); ++i)
    if (facts[i].captured && facts[i].pixels.known()) ++sharing[{levels[i], *facts[i].captured}];
  for (std::size_t i = 0; i < facts.size(); ++i)
    if (facts[i].captured && facts[i].pixels.known() &&
        sharing[{levels[i], *facts[i].captured}] > 1)
      facts[i].sub_seconds = read_sub_seconds(photos[members[i]].path);
  return facts;
}

std::vector<KeepFacts> photo_facts(std::span<const model::PhotoFile> photos, bool identical) {
  std::vector<std::size_t> all(photos.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return member_facts(photos, all, identical);
}

}  // namespace zeph_core::quality
