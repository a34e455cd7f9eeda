#include "pipeline/flat_check.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "cache/picture_pairs.h"
#include "compare/flat_match.h"
#include "log/facade.h"
#include "pipeline/flat_look.h"
#include "pipeline/pair_slices.h"
#include "pipeline/picture_look.h"
#include "util/duration_text.h"

namespace zeph_core::pipeline {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::pipeline::flat_check";
using Clock = std::chrono::steady_clock;
using Pair = std::pair<std::uint64_t, std::uint64_t>;

// Kept apart from the detailed look's verdicts under the same file keys; bumped whenever the
// flat look would answer otherwise.
constexpr std::string_view kFlatLookKey = "flat-look-1:";
// Photos whose small pictures are held at once (12 kB each).
constexpr std::size_t kSlicePhotos = 2048;

// The share of each picture the other covers, laid on it by the key points' transform, from
// which the pictures lie as the colours compared them (the same size, not shifted).
constexpr float kLaidAsTheyLie = 0.9f;

// The pairs of the slice the colours refused, looked at again by their key points: the
// colours are compared as the pictures lie, so a crop or a shifted copy of a picture with
// some detail (a smooth scene whose dHash says little) differs there, while its key points
// find it. The key points see grey only: where they lay the pictures as they lie, the
// colours have compared them so and their refusal stands (a shape of another hue of one
// grey); it stands too where the key points find no one picture either way.
void confirm_by_key_points(const compare::StreamState& state, const std::vector<Pair>& todo,
                           std::size_t begin, std::vector<compare::PictureVerdict>& found,
                           PictureCheckStats& st) {
  std::vector<std::size_t> refused;
  std::unordered_map<std::uint64_t, std::size_t> held;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i] != compare::PictureVerdict::Different) continue;
    refused.push_back(i);
    for (const auto p : {todo[begin + i].first, todo[begin + i].second})
      if (!held.contains(p)) held.emplace(p, held.size());
  }
  if (refused.empty()) return;
  std::vector<std::uint64_t> photos(held.size());
  for (const auto& [p, i] : held) photos[i] = p;
  std::vector<std::optional<compare::PictureFeatures>> features(photos.size());
  on_pool(photos.size(), [&](std::size_t i) {
    try {
      if (auto f = file_picture_features(state.photos[photos[i]].path)) features[i] = std::move(*f);
    } catch (...) {  // unreadable now: the colours' refusal stands
    }
  });
  st.flat_decoded += photos.size();
  on_pool(refused.size(), [&](std::size_t k) {
    const auto& [a, b] = todo[begin + refused[k]];
    const auto &fa = features[held.at(a)], &fb = features[held.at(b)];
    if (!fa || !fb) return;
    try {
      const auto ab = compare::match_pictures(*fa, *fb), ba = compare::match_pictures(*fb, *fa);
      const bool same = compare::picture_verdict(ab) == compare::PictureVerdict::Same ||
                        compare::picture_verdict(ba) == compare::PictureVerdict::Same;
      if (same && std::min(ab.overlap, ba.overlap) < kLaidAsTheyLie)
        found[refused[k]] = compare::PictureVerdict::Same;
    } catch (...) {
    }
  });
}

}  // namespace

void check_flat_pairs(const compare::StreamState& state, const std::vector<Pair>& pairs,
                      PictureVerdicts& verdicts, PictureCheckStats& st) {
  const auto t0 = Clock::now();
  st.flat_pairs = pairs.size();
  if (pairs.empty()) return;

  const PairFileKeys file_keys(state, pairs);

  std::vector<Pair> todo;
  std::vector<std::string> todo_keys;
  for (const auto& [a, b] : pairs) {
    auto key =
        std::string(kFlatLookKey) + cache::picture_pair_key(file_keys.of(a), file_keys.of(b));
    if (const auto stored = cache::cache_get_picture_pair(key)) {
      verdicts.set(a, b,
                   *stored ? compare::PictureVerdict::Same : compare::PictureVerdict::Different);
      ++st.flat_cached;
      continue;
    }
    todo.emplace_back(a, b);
    todo_keys.push_back(std::move(key));
  }

  std::atomic<std::uint64_t> failed{0};
  for (std::size_t begin = 0; begin < todo.size();) {
    auto slice = next_slice(todo, begin, kSlicePhotos);
    const std::size_t end = slice.end;
    const auto& held = slice.at;
    const auto& photos = slice.photos;
    std::vector<compare::FlatPicture> small(photos.size());
    on_pool(photos.size(), [&](std::size_t i) {
      try {
        if (auto f = file_flat_picture(state.photos[photos[i]].path); f && !f->empty()) {
          small[i] = std::move(*f);
          return;
        }
      } catch (...) {  // a decoder's or OpenCV's exception: as unreadable
      }
      failed.fetch_add(1, std::memory_order_relaxed);
    });
    st.flat_decoded += photos.size();
    std::vector<compare::PictureVerdict> found(end - begin, compare::PictureVerdict::Unsure);
    on_pool(end - begin, [&](std::size_t i) {
      const auto& [a, b] = todo[begin + i];
      found[i] = compare::look_at_flat_pictures(small[held.at(a)], small[held.at(b)]);
    });
    small.clear();
    confirm_by_key_points(state, todo, begin, found, st);
    for (std::size_t i = 0; i < found.size(); ++i) {
      // A picture that cannot be read now: its hashes decide, and the next scan looks again.
      if (found[i] == compare::PictureVerdict::Unsure) continue;
      const auto& [a, b] = todo[begin + i];
      verdicts.set(a, b, found[i]);
      cache::cache_put_picture_pair(todo_keys[begin + i],
                                    found[i] == compare::PictureVerdict::Same ? 1 : 0);
    }
    begin = end;
  }
  st.flat_failed = failed.load();
  for (const auto& [a, b] : pairs)
    if (verdicts.look(a, b) == compare::PictureVerdict::Different) ++st.flat_different;
  st.flat_millis = util::whole_millis(Clock::now() - t0);
  ZLOG_INFO(
      "flat picture check: {} pair(s), {} from the cache, {} different; {} picture(s) decoded, "
      "{} unreadable, {} ms",
      st.flat_pairs, st.flat_cached, st.flat_different, st.flat_decoded, st.flat_failed,
      st.flat_millis);
}

}  // namespace zeph_core::pipeline
