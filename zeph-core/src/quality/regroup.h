// A group whose members changed after scoring (members left it, or it was made of members
// that left another): ranked again, and every fact of the group made true of it as it now
// stands, not of the members it had.
#pragma once

#include "model/photo.h"
#include "quality/scoring.h"

namespace zeph_core::quality {

// rank_group, then the burst of the members it now holds and the pick details of the photo
// it now keeps (measured for QualityAI, the earliest-copy reason alone otherwise).
void rerank_group(model::SimilarityGroup& group, const ScoringOptions& options,
                  ScoringState& state);

}  // namespace zeph_core::quality
