#include "pipeline/strategy_hooks.h"

#include "quality/select.h"

namespace zeph_core::pipeline {

compare::StrategyHooks quality_strategy_hooks() {
  compare::StrategyHooks hooks;
  hooks.order_group = &quality::order_group;
  // Every grouped photo's score (or dHash) computed across the pool before the groups are
  // ordered one by one: the same result, without decoding on one thread.
  hooks.prefetch = &quality::prefetch_strategy_inputs;
  hooks.quality_ai_details = &quality::quality_ai_details;
  return hooks;
}

}  // namespace zeph_core::pipeline
