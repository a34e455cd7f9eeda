/*
 * Indexes the similar groups' photos by path, then folds each exact group whose first member is
 * found there into that group and hands back the others. Bursts are taken again only after all
 * folding, once per grown group.
 */
#include "pipeline/fold_exact.h"

#include <string_view>
#include <unordered_map>

#include "compare/burst.h"

namespace zeph_core::pipeline {

std::vector<model::SimilarityGroup> fold_exact_groups(
    std::vector<model::SimilarityGroup> exact, std::vector<model::SimilarityGroup>& similar) {
  std::unordered_map<std::string_view, std::size_t> group_of;
  for (std::size_t g = 0; g < similar.size(); ++g)
    for (const auto& p : similar[g].photos) group_of.try_emplace(p.path, g);
  std::vector<model::SimilarityGroup> stay;
  std::vector<bool> grown(similar.size(), false);
  for (auto& e : exact) {
    const auto at = e.photos.empty() ? group_of.end() : group_of.find(e.photos.front().path);
    if (at == group_of.end()) {
      stay.push_back(std::move(e));
      continue;
    }
    auto& g = similar[at->second];
    // Member 0 is already in the similar group, so only its copies add members and bytes: three
    // equal 5-byte files add 10.
    for (std::size_t k = 1; k < e.photos.size(); ++k) {
      g.reclaimable_bytes += e.photos[k].size;
      g.photos.push_back(std::move(e.photos[k]));
    }
    grown[at->second] = true;
  }
  for (std::size_t g = 0; g < similar.size(); ++g)
    if (grown[g]) similar[g].burst = compare::detect_burst(similar[g].photos, 5);
  return stay;
}

}  // namespace zeph_core::pipeline
