#include "pipeline/picture_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <opencv2/core/utility.hpp>

#include "cache/picture_pairs.h"
#include "compare/hamming.h"
#include "log/facade.h"
#include "parallel/pool.h"
#include "pipeline/flat_check.h"
#include "pipeline/picture_look.h"
#include "util/duration_text.h"

namespace zeph_core::pipeline {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::pipeline::picture_check";
using Clock = std::chrono::steady_clock;
using Pair = std::pair<std::uint64_t, std::uint64_t>;

// Buckets this small are tested member against member; larger ones through band tables.
constexpr std::size_t kDirectMax = 64;
// Photos whose features are held at once (about 36 kB each).
constexpr std::size_t kSlicePhotos = 1024;

void bucket_pairs(const std::vector<std::uint64_t>& members, const compare::VerifyData& verify,
                  std::vector<Pair>& out) {
  auto test = [&](std::uint64_t a, std::uint64_t b) {
    if (verify.hashes_verify(a, b)) out.emplace_back(std::min(a, b), std::max(a, b));
  };
  const std::size_t n = members.size();
  if (n <= kDirectMax) {
    for (std::size_t i = 0; i < n; ++i)
      for (std::size_t j = i + 1; j < n; ++j) test(members[i], members[j]);
    return;
  }
  // Only pairs the band probe meets can pass the hash test (within_reach).
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> chains;
  for (std::size_t k = 0; k < n; ++k)
    for (unsigned b = 0; b < 4; ++b)
      chains[b << 16 | compare::band_value((*verify.dhashes)[members[k]], b)].push_back(
          static_cast<std::uint32_t>(k));
  std::vector<std::uint32_t> tested_by(n, UINT32_MAX);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t d = (*verify.dhashes)[members[i]];
    for (unsigned b = 0; b < 4; ++b)
      for (const std::uint16_t m : compare::kProbeMasks) {
        const auto it = chains.find(b << 16 | (compare::band_value(d, b) ^ m));
        if (it == chains.end()) continue;
        for (const auto j : it->second) {
          if (j <= i || tested_by[j] == i) continue;
          tested_by[j] = static_cast<std::uint32_t>(i);
          test(members[i], members[j]);
        }
      }
  }
}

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

template <class Fn>
void on_pool(std::size_t n, Fn&& fn) {
  if (n == 0) return;
  parallel::data_pool().execute([&] {
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1),
                      [&](const tbb::blocked_range<std::size_t>& r) {
                        for (std::size_t i = r.begin(); i != r.end(); ++i) fn(i);
                      });
  });
}

}  // namespace

compare::PictureVerdict PictureVerdicts::look(std::uint64_t a, std::uint64_t b) const noexcept {
  const auto it = by_pair_.find(key(a, b));
  return it == by_pair_.end() ? compare::PictureVerdict::Same : it->second;
}

void PictureVerdicts::set(std::uint64_t a, std::uint64_t b, compare::PictureVerdict verdict) {
  by_pair_[key(a, b)] = verdict;
}

std::vector<Pair> picture_pairs(const compare::StreamState& state) {
  const auto verify = compare::verify_data(state);
  auto parents = state.parents;
  const std::size_t h = state.hashes.size();
  std::vector<std::vector<std::uint64_t>> buckets(h);
  for (std::size_t k = 0; k < h && k < parents.size(); ++k) {
    const auto photo = state.hashes[k].photo;
    if (photo >= state.dhashes.size()) continue;
    buckets[compare::find_root(parents, k)].push_back(photo);
  }
  std::vector<Pair> out;
  for (const auto& members : buckets)
    if (members.size() >= 2) bucket_pairs(members, verify, out);
  return out;
}

PictureVerdicts check_pictures(const compare::StreamState& state, PictureCheckStats* stats) {
  const auto t0 = Clock::now();
  // The pictures are looked at in parallel, one per pool task: OpenCV's own threads inside
  // each task would only contend with the pool. OpenCV serves nothing else here.
  static std::once_flag serial_opencv;
  std::call_once(serial_opencv, [] { cv::setNumThreads(1); });
  PictureCheckStats local;
  PictureCheckStats& st = stats ? *stats : local;
  PictureVerdicts verdicts;
  auto pairs = picture_pairs(state);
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
    return verdicts;
  }

  // Each file's key, read once; a pair is filed under both.
  std::vector<std::uint64_t> involved;
  for (const auto& [a, b] : pairs) {
    involved.push_back(a);
    involved.push_back(b);
  }
  std::sort(involved.begin(), involved.end());
  involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
  std::unordered_map<std::uint64_t, std::size_t> slot;
  for (std::size_t i = 0; i < involved.size(); ++i) slot.emplace(involved[i], i);
  std::vector<std::string> file_keys(involved.size());
  on_pool(involved.size(), [&](std::size_t i) {
    file_keys[i] = cache::picture_file_key(state.photos[involved[i]].path);
  });

  std::vector<Pair> todo;
  std::vector<std::string> todo_keys;
  for (const auto& [a, b] : pairs) {
    const auto& ka = file_keys[slot.at(a)];
    const auto& kb = file_keys[slot.at(b)];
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
  for (std::size_t begin = 0; begin < todo.size();) {
    // A slice of pairs whose photos fit the features budget; a bucket's pairs stay together
    // unless a bucket alone exceeds it.
    std::unordered_map<std::uint64_t, std::size_t> held;
    std::size_t end = begin;
    for (; end < todo.size(); ++end) {
      const std::size_t grow = !held.contains(todo[end].first) + !held.contains(todo[end].second);
      if (held.size() + grow > kSlicePhotos && end > begin) break;
      for (const auto p : {todo[end].first, todo[end].second})
        if (!held.contains(p)) held.emplace(p, held.size());
    }
    std::vector<std::uint64_t> photos(held.size());
    for (const auto& [p, i] : held) photos[i] = p;
    std::vector<compare::PictureFeatures> features(photos.size());
    std::vector<char> unread(photos.size(), 0);
    const auto decode_start = Clock::now();
    on_pool(photos.size(), [&](std::size_t i) {
      try {
        auto f = file_picture_features(state.photos[photos[i]].path);
        if (f) {
          features[i] = std::move(*f);
          return;
        }
      } catch (...) {  // a decoder's or OpenCV's exception: as unreadable
      }
      unread[i] = 1;
      failed.fetch_add(1, std::memory_order_relaxed);
    });
    st.decode_millis += util::whole_millis(Clock::now() - decode_start);
    std::uint64_t bytes = 0;
    for (const auto& f : features) bytes += f.bytes();
    st.peak_bytes = std::max(st.peak_bytes, bytes);
    st.decoded += photos.size();
    std::vector<compare::PictureVerdict> found(end - begin, compare::PictureVerdict::Unsure);
    on_pool(end - begin, [&](std::size_t i) {
      const auto& [a, b] = todo[begin + i];
      try {
        found[i] = both_ways(features[held.at(a)], features[held.at(b)]);
      } catch (...) {
        found[i] = compare::PictureVerdict::Unsure;
      }
    });
    for (std::size_t i = 0; i < found.size(); ++i) {
      const auto& [a, b] = todo[begin + i];
      // A picture that cannot be read now cannot be looked at: its hashes decide, and the
      // next scan looks again.
      if (unread[held.at(a)] || unread[held.at(b)]) continue;
      verdicts.set(a, b, found[i]);
      cache::cache_put_picture_pair(todo_keys[begin + i], stored_of(found[i]));
    }
    begin = end;
  }
  st.failed = failed.load();
  for (const auto& [a, b] : pairs)
    if (verdicts.look(a, b) == compare::PictureVerdict::Different) ++st.different;
  st.millis = util::whole_millis(Clock::now() - t0);
  ZLOG_INFO(
      "picture check: {} pair(s), {} from the cache, {} different; {} picture(s) decoded, {} "
      "unreadable, {} kB of features at most, {} ms",
      st.pairs, st.cached, st.different, st.decoded, st.failed, st.peak_bytes / 1024, st.millis);
  return verdicts;
}

}  // namespace zeph_core::pipeline
