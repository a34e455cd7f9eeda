// The keep strategies' member ordering, as the grouping code asks for it.
#pragma once

#include "compare/union.h"

namespace zeph_core::pipeline {

// order_group, its inputs computed ahead in parallel, and the QualityAI explanation of the
// quality code.
compare::StrategyHooks quality_strategy_hooks();

}  // namespace zeph_core::pipeline
