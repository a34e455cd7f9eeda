/*
 * Sorts the caller's buffer in place, so compute_phash hands it a copy.
 */
#include "hash/dct_order.h"

#include <algorithm>

namespace zeph_core::hash {

void sort_dct_coefficients(std::span<double> values) {
  std::stable_sort(values.begin(), values.end(), [](double a, double b) { return a < b; });
}

}  // namespace zeph_core::hash
