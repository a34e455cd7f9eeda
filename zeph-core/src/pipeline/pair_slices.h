// What the looks at pairs of pictures share: a loop on the data pool, each photo's cache file
// key read once, and slices of pairs whose photos fit a budget of pictures held at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "compare/stream.h"
#include "parallel/pool.h"

namespace zeph_core::pipeline {

using PhotoPair = std::pair<std::uint64_t, std::uint64_t>;

// fn(0) .. fn(n - 1) on the data pool.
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

// The hash cache's file key of every photo of `pairs`, read once each (a pair's verdict is
// filed under both).
class PairFileKeys {
 public:
  PairFileKeys(const compare::StreamState& state, const std::vector<PhotoPair>& pairs);
  const std::string& of(std::uint64_t photo) const { return keys_[slot_.at(photo)]; }

 private:
  std::unordered_map<std::uint64_t, std::size_t> slot_;
  std::vector<std::string> keys_;
};

// The photos of one slice of `todo` from `begin` on.
struct PairSlice {
  std::size_t end = 0;                                // one past the slice's last pair
  std::unordered_map<std::uint64_t, std::size_t> at;  // photo -> its position in `photos`
  std::vector<std::uint64_t> photos;
};

// The longest run of pairs from `begin` whose photos number at most `budget` (at least one
// pair, however many photos it brings).
PairSlice next_slice(const std::vector<PhotoPair>& todo, std::size_t begin, std::size_t budget);

}  // namespace zeph_core::pipeline
