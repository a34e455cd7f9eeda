// The order the pHash takes its median from.
#pragma once

#include <span>

namespace zeph_core::hash {

// Stable ascending sort by plain `<`: a NaN compares equal to every value. The pHash median
// is taken from this order, so it must not change.
void sort_dct_coefficients(std::span<double> values);

}  // namespace zeph_core::hash
