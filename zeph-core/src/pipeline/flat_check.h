// The look at the pictures of a scan's flat candidate pairs (either dHash low-information),
// run with the look at detailed pairs ahead of the final grouping. Their hashes and grey
// signatures meet those of unrelated flat pictures by chance; a look at both pictures in
// colour (compare/flat_match.h) tells copies from them; a pair the colours refuse is looked
// at again by its key points (compare/picture_match.h), which find a crop or a shifted copy of
// a picture with some detail where the colours, compared as the pictures lie, cannot.
// Verdicts are read from and kept in the hash cache under both files' keys, apart from the
// detailed look's; the rest are looked at in slices of photos, each decoded once.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "compare/stream.h"
#include "pipeline/picture_check.h"

namespace zeph_core::pipeline {

// Sets the verdict of every pair (photo indices) in `verdicts`, but for pairs with a picture
// that cannot be read (their hashes decide); counts into the flat fields of `stats`.
void check_flat_pairs(const compare::StreamState& state,
                      const std::vector<std::pair<std::uint64_t, std::uint64_t>>& pairs,
                      PictureVerdicts& verdicts, PictureCheckStats& stats);

}  // namespace zeph_core::pipeline
