// Groups made around the photos they keep, never through chains of look-alikes: in a member
// order (best first), each member not yet placed keeps a group of its own, and every later
// member not yet placed joins it when it is verified against it. Only the pairs that the
// index's band probe meets are tested, so a large set costs its near pairs, not all pairs.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "compare/verify.h"

namespace zeph_core::compare {

// Band tables for many calls of verified_groups: 4 x 65,536 chain heads, cleared after each
// call of what it set, so a call on a short list costs that list alone.
struct BandHeads {
  std::array<std::vector<std::uint32_t>, 4> head;
  BandHeads();
};

// The groups of `ordered` (photo indices), single members included, each in the order given,
// in the order of their kept (first) member. `heads`, when given, is used and left clear.
std::vector<std::vector<std::uint64_t>> verified_groups(std::span<const std::uint64_t> ordered,
                                                        const VerifyData& data,
                                                        BandHeads* heads = nullptr);

// The members of `group` after its first that are not verified against it, in order; `group`
// keeps the others.
std::vector<std::uint64_t> take_unverified(std::vector<std::uint64_t>& group,
                                           const VerifyData& data);

}  // namespace zeph_core::compare
