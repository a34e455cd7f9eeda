/*
 * Assigns algos in group order, so a path met again takes the later group's algo; empty input
 * gives an empty map.
 */
#include "model/group_index.h"

namespace zeph_core::model {

std::unordered_map<std::string_view, std::string_view> index_group_algo_by_path(
    std::span<const SimilarityGroup> groups) {
  std::unordered_map<std::string_view, std::string_view> out;
  for (const auto& g : groups)
    for (const auto& p : g.photos) out[p.path] = g.algo;
  return out;
}

}  // namespace zeph_core::model
