#include "pipeline/strategy_hooks.h"

#include "quality/select.h"

namespace zeph_core::pipeline {

compare::StrategyHooks quality_strategy_hooks() {
  compare::StrategyHooks hooks;
  hooks.order_group = [](std::span<const model::PhotoFile> photos,
                         std::vector<std::size_t>& members, config::PickStrategy strategy) {
    // The ordering reads one score per member; computing them across the pool first leaves
    // it only cache reads, with the same result.
    quality::prefetch_strategy_inputs(photos, members, strategy);
    quality::order_group(photos, members, strategy);
  };
  hooks.quality_ai_details = &quality::quality_ai_details;
  return hooks;
}

}  // namespace zeph_core::pipeline
