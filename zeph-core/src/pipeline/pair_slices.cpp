/*
 * Prepares lists of photo pairs for work on the pool: file keys are read once per photo, and a
 * list is cut into runs, each slice's end being the next call's begin.
 */
#include "pipeline/pair_slices.h"

#include <algorithm>

#include "cache/picture_pairs.h"

namespace zeph_core::pipeline {

PairFileKeys::PairFileKeys(const compare::StreamState& state, const std::vector<PhotoPair>& pairs) {
  std::vector<std::uint64_t> involved;
  involved.reserve(2 * pairs.size());
  for (const auto& [a, b] : pairs) {
    involved.push_back(a);
    involved.push_back(b);
  }
  std::sort(involved.begin(), involved.end());
  involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
  for (std::size_t i = 0; i < involved.size(); ++i) slot_.emplace(involved[i], i);
  keys_.resize(involved.size());
  // Each task writes only its own element of keys_, sized beforehand, so the parallel reads need
  // no lock.
  on_pool(involved.size(), [&](std::size_t i) {
    keys_[i] = cache::picture_file_key(state.photos[involved[i]].path);
  });
}

PairSlice next_slice(const std::vector<PhotoPair>& todo, std::size_t begin, std::size_t budget) {
  PairSlice slice;
  std::size_t end = begin;
  for (; end < todo.size(); ++end) {
    const std::size_t grow =
        !slice.at.contains(todo[end].first) + !slice.at.contains(todo[end].second);
    // With budget 3, the pairs (1,2), (1,3), (4,5) stop before the third: 3 photos held plus 2 new
    // make 5.
    if (slice.at.size() + grow > budget && end > begin) break;
    for (const auto p : {todo[end].first, todo[end].second})
      if (!slice.at.contains(p)) slice.at.emplace(p, slice.at.size());
  }
  slice.end = end;
  slice.photos.resize(slice.at.size());
  for (const auto& [p, i] : slice.at) slice.photos[i] = p;
  return slice;
}

}  // namespace zeph_core::pipeline
