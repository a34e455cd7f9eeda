// Lookups over a scan's finished groups.
#pragma once

#include <span>
#include <string_view>
#include <unordered_map>

#include "model/photo.h"

namespace zeph_core::model {

// Path -> its group's algo; the last group listing a path wins. The views point into the
// groups.
std::unordered_map<std::string_view, std::string_view> index_group_algo_by_path(
    std::span<const SimilarityGroup> groups);

}  // namespace zeph_core::model
