// A photo belongs to one group. An exact group's first member takes part in the similarity
// search for all its byte copies; when it lands in a similar group, the byte copies join that
// group as members and the exact group is no more, so the photo is kept or moved by one
// decision, and every count, report line and purge sees it once.
#pragma once

#include <vector>

#include "model/photo.h"

namespace zeph_core::pipeline {

// Moves into `similar` every exact group whose first member one of them holds (its other
// members appended, the group's burst taken again); answers the exact groups that stay.
std::vector<model::SimilarityGroup> fold_exact_groups(std::vector<model::SimilarityGroup> exact,
                                                      std::vector<model::SimilarityGroup>& similar);

}  // namespace zeph_core::pipeline
