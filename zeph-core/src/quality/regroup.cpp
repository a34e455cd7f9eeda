/*
 * Ranks a changed group afresh, then derives its burst and pick details from the new order.
 */
#include "quality/regroup.h"

#include "compare/burst.h"
#include "quality/select.h"

namespace zeph_core::quality {

void rerank_group(model::SimilarityGroup& group, const ScoringOptions& options,
                  ScoringState& state) {
  group.best_details.reset();  // rank_group adds the earliest-copy reason when it holds
  rank_group(group, options, state);
  group.burst = compare::detect_burst(group.photos, 5);
  if (options.pick_mode != PickStrategy::QualityAI || group.photos.empty()) return;
  // Index 0 is the kept photo only because rank_group has already sorted the group.
  auto details = quality_ai_details(group.photos, 0);
  if (!details) return;
  // The measured details replace the whole object, so the reason is carried over first.
  if (group.best_details) details->reason = group.best_details->reason;
  group.best_details = std::move(details);
}

}  // namespace zeph_core::quality
