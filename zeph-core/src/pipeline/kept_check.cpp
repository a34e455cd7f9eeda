/*
 * Splits similar groups whose members do not verify against the photo now listed first. Paths are
 * mapped to positions in the stream state, which the verifier and the distance test work on, and a
 * byte copy borrows the position of a photo with the same content. Rescoring a changed group may
 * put another photo first, so changed groups go round again until a pass changes none. Only then
 * are leftovers dropped and the similar groups sorted.
 */
#include "pipeline/kept_check.h"

#include <string_view>
#include <unordered_map>

#include "compare/group.h"
#include "compare/verified_groups.h"
#include "quality/regroup.h"

namespace zeph_core::pipeline {
namespace {

using IndexOf = std::unordered_map<std::string_view, std::uint64_t>;

// A byte copy that joined a similar group in place of the photo that stands for it in the
// search is checked as that photo.
void add_byte_copies(IndexOf& index_of, const std::vector<model::SimilarityGroup>& groups,
                     std::size_t first_similar, const compare::StreamState& state) {
  // The first photo of each content keeps its entry, and photos without a hash are passed over.
  std::unordered_map<std::string_view, std::uint64_t> by_content;
  for (std::uint64_t i = 0; i < state.photos.size(); ++i)
    if (const auto& b = state.photos[i].blake3) by_content.try_emplace(*b, i);
  for (std::size_t g = first_similar; g < groups.size(); ++g)
    for (const auto& p : groups[g].photos)
      if (!index_of.contains(p.path) && p.blake3)
        if (const auto twin = by_content.find(*p.blake3); twin != by_content.end())
          index_of.emplace(p.path, twin->second);
}

bool auto_marked(const std::vector<model::PhotoFile>& photos, const IndexOf& index_of,
                 const compare::StreamState& state, std::uint32_t distance) {
  // A distance of 0 turns marking off, even for photos with equal hashes.
  if (distance == 0) return false;
  std::vector<std::uint64_t> members;
  for (const auto& p : photos) {
    const auto m = index_of.find(p.path);
    // One member without a position leaves the whole group unmarked, as its hash cannot be looked
    // up.
    if (m == index_of.end()) return false;
    members.push_back(m->second);
  }
  return compare::all_pairs_within(members, state.dhashes, distance);
}

}  // namespace

std::uint64_t check_kept_photos(std::vector<model::SimilarityGroup>& groups,
                                std::size_t first_similar, const compare::StreamState& state,
                                const quality::ScoringOptions& scoring,
                                std::uint32_t auto_mark_distance,
                                const compare::PictureConfirm* pictures) {
  if (first_similar >= groups.size()) return 0;
  IndexOf index_of;
  index_of.reserve(state.photos.size());
  for (std::uint64_t i = 0; i < state.photos.size(); ++i)
    index_of.try_emplace(state.photos[i].path, i);
  add_byte_copies(index_of, groups, first_similar, state);
  auto verify = compare::verify_data(state);
  verify.pictures = pictures;
  quality::ScoringState rescored;
  rescored.aesthetic_weight = 0.3f + scoring.aesthetic_bump;

  std::vector<std::size_t> todo;
  for (std::size_t g = first_similar; g < groups.size(); ++g) todo.push_back(g);
  // This ends because a group returns only after losing a member, or as a new one built from
  // members that left without their kept photo.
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
        // A member without a position cannot be checked and stays; one sharing the kept photo's
        // position is the same picture and needs no check.
        if (m == index_of.end() || m->second == kept->second ||
            verify.verified(kept->second, m->second)) {
          stay.push_back(std::move(photos[k]));
        } else {
          left.push_back(m->second);
          leave.push_back(std::move(photos[k]));
        }
      }
      photos = std::move(stay);
      if (leave.empty()) continue;
      changed.push_back(g);
      groups[g].auto_marked = auto_marked(groups[g].photos, index_of, state, auto_mark_distance);
      // The members that left, grouped again among themselves in their scored order; byte
      // copies of one photo go together.
      std::unordered_map<std::uint64_t, std::vector<std::size_t>> at;
      std::vector<std::uint64_t> distinct;
      for (std::size_t k = 0; k < left.size(); ++k) {
        // With left = 7, 4, 7, position 7 gets places 0 and 2, position 4 gets place 1, and
        // distinct becomes 7, 4, so each position is verified once.
        auto& places = at[left[k]];
        if (places.empty()) distinct.push_back(left[k]);
        places.push_back(k);
      }
      for (const auto& members : compare::verified_groups(distinct, verify)) {
        model::SimilarityGroup regrouped;
        regrouped.algo = groups[g].algo;
        for (const auto m : members)
          for (const auto k : at.at(m)) regrouped.photos.push_back(leave[k]);
        // A photo that ends up alone here is in no similar group any more.
        if (regrouped.photos.size() < 2) continue;
        regrouped.auto_marked = auto_marked(regrouped.photos, index_of, state, auto_mark_distance);
        // Growing the vector may move its elements, so the reference photos must not be used after
        // this; groups[g] is looked up afresh.
        groups.push_back(std::move(regrouped));
        changed.push_back(groups.size() - 1);
      }
    }
    for (const auto g : changed) quality::rerank_group(groups[g], scoring, rescored);
    todo = std::move(changed);
  }
  std::erase_if(groups, [](const auto& g) { return g.algo != "blake3" && g.photos.size() < 2; });
  // The groups the check made stand among the others by the bytes they free.
  std::stable_sort(
      groups.begin() + static_cast<std::ptrdiff_t>(first_similar), groups.end(),
      [](const auto& a, const auto& b) { return a.reclaimable_bytes > b.reclaimable_bytes; });
  return rescored.scored.load();
}

}  // namespace zeph_core::pipeline
