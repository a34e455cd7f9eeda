/*
 * Turns the fixed engine catalogue into reply rows, keeping its order and copying its texts into
 * owned strings.
 */
#include "model/replies.h"

#include "config/engine_catalogue.h"

namespace zeph_core::model {

std::vector<BestEngine> best_engine_catalogue() {
  std::vector<BestEngine> rows;
  for (const auto& e : config::kEngineCatalogue)
    rows.push_back(
        {std::string(e.id), std::string(e.name), std::string(e.desc), e.strategy, e.is_default});
  return rows;
}

}  // namespace zeph_core::model
