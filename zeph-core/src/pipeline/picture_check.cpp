#include "pipeline/picture_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include <time.h>

#include <opencv2/core/utility.hpp>

#include "cache/picture_pairs.h"
#include "decode/analysis_cache.h"
#include "decode/held_pictures.h"
#include "decode/seen_grey.h"
#include "log/facade.h"
#include "pipeline/flat_check.h"
#include "pipeline/pair_slices.h"
#include "pipeline/picture_look.h"
#include "util/duration_text.h"

namespace zeph_core::pipeline {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::pipeline::picture_check";
using Clock = std::chrono::steady_clock;
using Pair = std::pair<std::uint64_t, std::uint64_t>;

constexpr std::uint64_t kNoBucket = UINT64_MAX;

std::uint64_t pair_key(std::uint64_t a, std::uint64_t b) noexcept {
  return a < b ? a << 32 | b : b << 32 | a;
}

// Photos held at once: their grey pictures (up to 256 kB each) until their key points are
// found, then their features (about 36 kB each).
constexpr std::size_t kSlicePhotos = 256;

static_assert(decode::kHeldGreySide == compare::kMatchSide);

decode::SharedAnalysisImage held_raster(const std::string& path) {
  auto held = decode::held_picture(path);
  return held ? held->raster : nullptr;
}

// CPU time summed over the pool's threads, for the check's own figures.
class CpuClock {
 public:
  class Span {
   public:
    explicit Span(CpuClock& clock) : clock_(clock), start_(now()) {}
    ~Span() { clock_.nanos_.fetch_add(now() - start_, std::memory_order_relaxed); }
    Span(const Span&) = delete;
    Span& operator=(const Span&) = delete;

   private:
    CpuClock& clock_;
    std::uint64_t start_;
  };
  std::uint64_t millis() const { return nanos_.load() / 1'000'000; }

 private:
  static std::uint64_t now() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u +
           static_cast<std::uint64_t>(ts.tv_nsec);
  }
  std::atomic<std::uint64_t> nanos_{0};
};

compare::PictureVerdict verdict_of(std::int64_t stored) {
  switch (stored) {
    case 0:
      return compare::PictureVerdict::Different;
    case 1:
      return compare::PictureVerdict::Same;
    default:
      return compare::PictureVerdict::Unsure;
  }
}

std::int64_t stored_of(compare::PictureVerdict v) {
  switch (v) {
    case compare::PictureVerdict::Different:
      return 0;
    case compare::PictureVerdict::Same:
      return 1;
    case compare::PictureVerdict::Unsure:
      break;
  }
  return 2;
}

// The look laid each way: matches and the fitted transform depend on which picture is laid on
// the other, so one way's verdict would depend on the files' names and times (which order the
// keys). A pair holds one picture when either way finds it, is left to its signatures when
// either way is unsure, and differs only when both ways find that.
compare::PictureVerdict both_ways(const compare::PictureFeatures& a,
                                  const compare::PictureFeatures& b) {
  const auto ab = compare::look_at_pictures(a, b);
  if (ab == compare::PictureVerdict::Same) return ab;
  const auto ba = compare::look_at_pictures(b, a);
  if (ba == compare::PictureVerdict::Same) return ba;
  return ab == compare::PictureVerdict::Unsure ? ab : ba;
}

}  // namespace

compare::PictureVerdict PictureVerdicts::look(std::uint64_t a, std::uint64_t b) const noexcept {
  // A pair nobody looked at is no confirmed copy: its signatures decide, as for a look that
  // found too little.
  const auto it = by_pair_.find(key(a, b));
  return it == by_pair_.end() ? compare::PictureVerdict::Unsure : it->second;
}

void PictureVerdicts::set(std::uint64_t a, std::uint64_t b, compare::PictureVerdict verdict) {
  by_pair_[key(a, b)] = verdict;
}

void look_at_pairs(const compare::StreamState& state, std::vector<Pair> pairs,
                   PictureVerdicts& verdicts, PictureCheckStats& st) {
  const auto t0 = Clock::now();
  // The pictures are looked at in parallel, one per pool task: OpenCV's own threads inside
  // each task would only contend with the pool. OpenCV serves nothing else here.
  static std::once_flag serial_opencv;
  std::call_once(serial_opencv, [] { cv::setNumThreads(1); });
  // Flat pairs have too few key points: they are looked at in colour.
  const auto verify = compare::verify_data(state);
  std::vector<Pair> flat_pairs;
  std::erase_if(pairs, [&](const Pair& p) {
    const bool flat = !verify.detailed_pair(p.first, p.second);
    if (flat) flat_pairs.push_back(p);
    return flat;
  });
  check_flat_pairs(state, flat_pairs, verdicts, st);
  st.pairs = pairs.size();
  if (pairs.empty()) {
    st.millis = util::whole_millis(Clock::now() - t0);
    return;
  }

  const PairFileKeys file_keys(state, pairs);

  std::vector<Pair> todo;
  std::vector<std::string> todo_keys;
  for (const auto& [a, b] : pairs) {
    const auto& ka = file_keys.of(a);
    const auto& kb = file_keys.of(b);
    auto key = cache::picture_pair_key(ka, kb);
    if (const auto stored = cache::cache_get_picture_pair(key)) {
      verdicts.set(a, b, verdict_of(*stored));
      ++st.cached;
      continue;
    }
    // The side with the lower file key goes first, so a verdict does not depend on the order
    // a scan met the files.
    todo.emplace_back(ka < kb ? Pair{a, b} : Pair{b, a});
    todo_keys.push_back(std::move(key));
  }

  std::atomic<std::uint64_t> failed{0};
  CpuClock decode_cpu, key_point_cpu, match_cpu;
  for (std::size_t begin = 0; begin < todo.size();) {
    // A slice of pairs whose photos fit the budget of grey pictures held; a bucket's pairs
    // stay together unless a bucket alone exceeds it.
    auto slice = next_slice(todo, begin, kSlicePhotos);
    const std::size_t end = slice.end;
    const auto& held = slice.at;
    const auto& photos = slice.photos;
    const std::size_t n = end - begin;
    st.photos += photos.size();
    std::vector<decode::DecodedImage> greys(photos.size());
    std::vector<compare::PictureFeatures> features(photos.size());
    std::vector<char> unread(photos.size(), 0), decoded(photos.size(), 0);
    std::vector<compare::PictureVerdict> found(n, compare::PictureVerdict::Unsure);
    std::vector<char> settled(n, 0);
    const auto side = [&](std::size_t i, bool second) {
      return held.at(second ? todo[begin + i].second : todo[begin + i].first);
    };

    // Copies that keep the frame (resizes, re-saves, conversions) agree laid on each other as
    // they stand. The analysis decode of this scan may still hold a photo's picture (a small
    // grey raster of the picture itself, never of a thumbnail a file carries): pairs it
    // settles need no decode at all.
    // Once the analysis cache has let it go, the held pictures may still have it.
    std::atomic<std::uint64_t> from_analysis{0}, from_held{0};
    on_pool(photos.size(), [&](std::size_t i) {
      const auto& path = state.photos[photos[i]].path;
      const auto analysis = decode::cached_analysis(path);
      auto raster = analysis && analysis->whole_picture ? analysis->image : nullptr;
      const bool held = !raster && (raster = held_raster(path));
      if (!raster) return;
      try {
        features[i] =
            compare::small_picture_features(raster->pixels.data(), raster->width, raster->height);
        from_analysis.fetch_add(1, std::memory_order_relaxed);
        if (held) from_held.fetch_add(1, std::memory_order_relaxed);
      } catch (...) {  // decoded below instead
        features[i] = {};
      }
    });
    st.from_analysis += from_analysis.load();
    st.from_held += from_held.load();
    const auto settle_aligned = [&] {
      on_pool(n, [&](std::size_t i) {
        if (settled[i]) return;
        const CpuClock::Span span(match_cpu);
        try {
          if (compare::aligned_copy(features[side(i, false)], features[side(i, true)])) {
            found[i] = compare::PictureVerdict::Same;
            settled[i] = 1;
          }
        } catch (...) {  // left to the key points
        }
      });
    };
    settle_aligned();

    // The photos of the other pairs are decoded (once per slice), their small pictures made
    // from the decode, and tested again.
    std::vector<std::size_t> to_decode;
    {
      std::vector<char> wanted(photos.size(), 0);
      for (std::size_t i = 0; i < n; ++i)
        if (!settled[i]) wanted[side(i, false)] = wanted[side(i, true)] = 1;
      for (std::size_t i = 0; i < photos.size(); ++i)
        if (wanted[i]) to_decode.push_back(i);
    }
    // Dearest first (a HEIC's decode costs tens of JPEGs'), so that no long decode started
    // last holds the slice's end; each task takes the next photo in this order.
    const auto cost = [&](std::size_t i) {
      const auto& photo = state.photos[photos[i]];
      return std::pair{decode::dear_to_decode(photo.path), photo.size};
    };
    std::ranges::stable_sort(to_decode, std::greater{}, cost);
    std::atomic<std::size_t> next_decode{0};
    std::atomic<std::uint64_t> held_greys{0};
    const auto decode_start = Clock::now();
    on_pool(to_decode.size(), [&](std::size_t) {
      const CpuClock::Span span(decode_cpu);
      const std::size_t i = to_decode[next_decode.fetch_add(1, std::memory_order_relaxed)];
      decoded[i] = 1;
      features[i] = {};
      try {
        const auto& path = state.photos[photos[i]].path;
        // The scan's analysis decode of a dear photo left the very grey picture a decode
        // would give.
        const auto held = decode::held_picture(path);
        auto grey = held && held->grey
                        ? std::expected<decode::DecodedImage, std::string>(*held->grey)
                        : decode::seen_grey(path, compare::kMatchSide);
        if (held && held->grey) held_greys.fetch_add(1, std::memory_order_relaxed);
        if (grey) {
          features[i] = compare::small_picture_features(grey->u8.data(), grey->width, grey->height);
          greys[i] = std::move(*grey);
          return;
        }
      } catch (...) {  // a decoder's or OpenCV's exception: as unreadable
      }
      unread[i] = 1;
      failed.fetch_add(1, std::memory_order_relaxed);
    });
    st.decode_millis += util::whole_millis(Clock::now() - decode_start);
    st.held_greys += held_greys.load();
    st.decoded += to_decode.size() - held_greys.load();
    settle_aligned();
    for (std::size_t i = 0; i < n; ++i) st.aligned += settled[i];

    // Key points only for the photos of the pairs still open.
    std::vector<char> needs_points(photos.size(), 0);
    for (std::size_t i = 0; i < n; ++i)
      if (!settled[i]) needs_points[side(i, false)] = needs_points[side(i, true)] = 1;
    std::vector<std::size_t> pointed;
    for (std::size_t i = 0; i < photos.size(); ++i)
      if (needs_points[i] && decoded[i] && !unread[i])
        pointed.push_back(i);
      else
        greys[i] = {};
    const auto points_start = Clock::now();
    on_pool(pointed.size(), [&](std::size_t k) {
      const CpuClock::Span span(key_point_cpu);
      const std::size_t i = pointed[k];
      try {
        compare::add_key_points(features[i], greys[i].u8.data(), greys[i].width, greys[i].height);
      } catch (...) {  // no key points: the pair's signatures decide
      }
      greys[i] = {};
    });
    st.decode_millis += util::whole_millis(Clock::now() - points_start);
    st.key_points += pointed.size();
    std::uint64_t bytes = 0;
    for (const auto& f : features) bytes += f.bytes();
    st.peak_bytes = std::max(st.peak_bytes, bytes);

    on_pool(n, [&](std::size_t i) {
      if (settled[i]) return;
      const CpuClock::Span span(match_cpu);
      try {
        found[i] = both_ways(features[side(i, false)], features[side(i, true)]);
      } catch (...) {
        found[i] = compare::PictureVerdict::Unsure;
      }
    });
    for (std::size_t i = 0; i < n; ++i) {
      const auto& [a, b] = todo[begin + i];
      // A picture that cannot be read now cannot be looked at: its signatures decide, and the
      // next scan looks again.
      if (unread[held.at(a)] || unread[held.at(b)]) continue;
      verdicts.set(a, b, found[i]);
      cache::cache_put_picture_pair(todo_keys[begin + i], stored_of(found[i]));
    }
    begin = end;
  }
  st.decode_cpu_millis = decode_cpu.millis();
  st.key_point_cpu_millis = key_point_cpu.millis();
  st.match_cpu_millis = match_cpu.millis();
  st.failed = failed.load();
  for (const auto& [a, b] : pairs)
    if (verdicts.look(a, b) == compare::PictureVerdict::Different) ++st.different;
  st.millis = util::whole_millis(Clock::now() - t0);
  ZLOG_INFO(
      "picture check: {} pair(s), {} from the cache, {} alike as they stand, {} different; {} "
      "of {} photo(s) held from the analysis ({} after its cache let them go), {} decoded, {} "
      "grey pictures held from the analysis, {} with key points, {} unreadable, {} kB of "
      "features at most, {} ms",
      st.pairs, st.cached, st.aligned, st.different, st.from_analysis, st.photos, st.from_held,
      st.decoded, st.held_greys, st.key_points, st.failed, st.peak_bytes / 1024, st.millis);
}

void add_stats(PictureCheckStats& total, const PictureCheckStats& more) {
  total.pairs += more.pairs;
  total.cached += more.cached;
  total.aligned += more.aligned;
  total.different += more.different;
  total.photos += more.photos;
  total.from_analysis += more.from_analysis;
  total.from_held += more.from_held;
  total.held_greys += more.held_greys;
  total.decoded += more.decoded;
  total.key_points += more.key_points;
  total.failed += more.failed;
  total.peak_bytes = std::max(total.peak_bytes, more.peak_bytes);
  total.decode_millis += more.decode_millis;
  total.millis += more.millis;
  total.decode_cpu_millis += more.decode_cpu_millis;
  total.key_point_cpu_millis += more.key_point_cpu_millis;
  total.match_cpu_millis += more.match_cpu_millis;
  total.flat_pairs += more.flat_pairs;
  total.flat_cached += more.flat_cached;
  total.flat_different += more.flat_different;
  total.flat_decoded += more.flat_decoded;
  total.flat_failed += more.flat_failed;
  total.flat_millis += more.flat_millis;
}

PictureCheck::PictureCheck(const compare::StreamState& state)
    : state_(state), bucket_of_(state.dhashes.size(), kNoBucket) {
  auto parents = state.parents;
  for (std::size_t k = 0; k < state.hashes.size() && k < parents.size(); ++k) {
    const auto photo = state.hashes[k].photo;
    if (photo < bucket_of_.size()) bucket_of_[photo] = compare::find_root(parents, k);
  }
}

compare::PictureVerdict PictureCheck::look(std::uint64_t a, std::uint64_t b) const noexcept {
  const auto key = pair_key(a, b);
  // Verdicts change only while settling, never beside a question.
  if (looked_.contains(key)) return verdicts_.look(a, b);
  // Only the pairs of one bucket are looked at.
  if (a == b || a >= bucket_of_.size() || b >= bucket_of_.size() || bucket_of_[a] == kNoBucket ||
      bucket_of_[a] != bucket_of_[b])
    return compare::PictureVerdict::Unsure;
  try {
    const std::lock_guard lock(noting_);
    if (noted_keys_.insert(key).second) noted_.emplace_back(std::min(a, b), std::max(a, b));
  } catch (...) {  // out of memory: not noted, and no guess either
    return compare::PictureVerdict::Unsure;
  }
  guesses_.fetch_add(1, std::memory_order_relaxed);
  return compare::PictureVerdict::Same;
}

bool PictureCheck::settle() {
  std::vector<Pair> noted;
  {
    const std::lock_guard lock(noting_);
    noted.swap(noted_);
    noted_keys_.clear();
  }
  if (noted.empty()) return false;
  // A bucket's pairs together, so that a slice holds its photos once; only the pairs the
  // hashes verify are looked at.
  std::sort(noted.begin(), noted.end(), [&](const Pair& x, const Pair& y) {
    return std::tie(bucket_of_[x.first], x) < std::tie(bucket_of_[y.first], y);
  });
  const auto verify = compare::verify_data(state_);
  std::vector<Pair> pairs;
  for (const auto& [a, b] : noted) {
    looked_.insert(pair_key(a, b));
    if (verify.hashes_verify(a, b)) pairs.emplace_back(a, b);
  }
  PictureCheckStats round;
  look_at_pairs(state_, std::move(pairs), verdicts_, round);
  add_stats(stats_, round);
  return true;
}

}  // namespace zeph_core::pipeline
