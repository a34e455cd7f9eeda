// The last check of a scan's similar groups, after scoring: the scoring stage may keep another
// member first than the grouping did, so every member is verified again against the photo
// its group now keeps. Members that fail leave the group and are grouped again among
// themselves, around their own kept photos, and scored; until every group holds only members
// verified against its first.
#pragma once

#include <cstdint>
#include <vector>

#include "compare/stream.h"
#include "model/photo.h"
#include "quality/scoring.h"

namespace zeph_core::pipeline {

// `groups` from `first_similar` on are similar groups of `state`'s photos, scored with
// `scoring`; returns the photos scored again. `pictures`, when given, confirms the pairs of
// detailed pictures as in the grouping.
std::uint64_t check_kept_photos(std::vector<model::SimilarityGroup>& groups,
                                std::size_t first_similar, const compare::StreamState& state,
                                const quality::ScoringOptions& scoring,
                                std::uint32_t auto_mark_distance,
                                const compare::PictureConfirm* pictures = nullptr);

}  // namespace zeph_core::pipeline
