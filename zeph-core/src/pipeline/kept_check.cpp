#include "pipeline/kept_check.h"

#include <string_view>
#include <unordered_map>

#include "compare/burst.h"
#include "compare/group.h"
#include "compare/verified_groups.h"

namespace zeph_core::pipeline {

std::uint64_t check_kept_photos(std::vector<model::SimilarityGroup>& groups,
                                std::size_t first_similar, const compare::StreamState& state,
                                const quality::ScoringOptions& scoring,
                                std::uint32_t auto_mark_distance,
                                const compare::PictureConfirm* pictures) {
  if (first_similar >= groups.size()) return 0;
  std::unordered_map<std::string_view, std::uint64_t> index_of;
  index_of.reserve(state.photos.size());
  for (std::uint64_t i = 0; i < state.photos.size(); ++i)
    index_of.try_emplace(state.photos[i].path, i);
  auto verify = compare::verify_data(state);
  verify.pictures = pictures;
  quality::ScoringState rescored;
  rescored.aesthetic_weight = 0.3f + scoring.aesthetic_bump;

  std::vector<std::size_t> todo;
  for (std::size_t g = first_similar; g < groups.size(); ++g) todo.push_back(g);
  while (!todo.empty()) {
    std::vector<std::size_t> changed;
    for (const auto g : todo) {
      auto& photos = groups[g].photos;
      if (photos.size() < 2) continue;
      const auto kept = index_of.find(photos[0].path);
      if (kept == index_of.end()) continue;
      std::vector<model::PhotoFile> stay{std::move(photos[0])}, leave;
      std::vector<std::uint64_t> left;
      for (std::size_t k = 1; k < photos.size(); ++k) {
        const auto m = index_of.find(photos[k].path);
        if (m == index_of.end() || verify.verified(kept->second, m->second)) {
          stay.push_back(std::move(photos[k]));
        } else {
          left.push_back(m->second);
          leave.push_back(std::move(photos[k]));
        }
      }
      photos = std::move(stay);
      if (leave.empty()) continue;
      changed.push_back(g);
      // The members that left, grouped again among themselves in their scored order.
      std::unordered_map<std::uint64_t, std::size_t> at;
      for (std::size_t k = 0; k < left.size(); ++k) at.emplace(left[k], k);
      for (const auto& members : compare::verified_groups(left, verify)) {
        if (members.size() < 2) continue;
        model::SimilarityGroup regrouped;
        regrouped.algo = groups[g].algo;
        for (const auto m : members) regrouped.photos.push_back(leave[at.at(m)]);
        regrouped.burst = compare::detect_burst(regrouped.photos, 5);
        regrouped.auto_marked =
            auto_mark_distance > 0 &&
            compare::all_pairs_within(members, state.dhashes, auto_mark_distance);
        groups.push_back(std::move(regrouped));
        changed.push_back(groups.size() - 1);
      }
    }
    for (const auto g : changed) quality::rank_group(groups[g], scoring, rescored);
    todo = std::move(changed);
  }
  std::erase_if(groups, [](const auto& g) { return g.algo != "blake3" && g.photos.size() < 2; });
  return rescored.scored.load();
}

}  // namespace zeph_core::pipeline
