// Groups made around the photos they keep, never through chains of look-alikes: in a member
// order (best first), each member not yet placed keeps a group of its own, and every later
// member not yet placed joins it when it is verified against it. A kept photo tests only the
// members a verification could let through (pHash within 16 bits, or a close signature where
// a side is flat; or else a dHash or pHash within the threshold's distance), found through
// reach indexes (compare/reach_index) and a grid of signatures, so a large set costs its near
// pairs, not all pairs, near-uniform pictures included.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "compare/reach_index.h"
#include "compare/verify.h"

namespace zeph_core::compare {

// The memory of the tables of many calls of verified_groups, kept between calls so that a
// large list's tables reuse the pages of the last.
struct BandHeads {
  TableMemory memory;
};

// Which tables a kept photo walks beyond the scan: the ones that read less, or always the
// ones named (the groups are the same): the pHashes within 16 bits (with the signature grid),
// or the dHashes and pHashes within the threshold's distance.
enum class TableChoice { Cheaper, Phash, Reach };

// The groups of `ordered` (photo indices), single members included, each in the order given,
// in the order of their kept (first) member. `heads`, when given, is used and left clear.
std::vector<std::vector<std::uint64_t>> verified_groups(std::span<const std::uint64_t> ordered,
                                                        const VerifyData& data,
                                                        BandHeads* heads = nullptr);

// The same through the tables alone while more than `scan_max` members are unplaced (below,
// member by member with the same tests); verified_groups scans below 512.
std::vector<std::vector<std::uint64_t>> verified_groups_indexed(
    std::span<const std::uint64_t> ordered, const VerifyData& data, BandHeads& heads,
    std::size_t scan_max, TableChoice choice = TableChoice::Cheaper);

// The members of `group` after its first that are not verified against it, in order; `group`
// keeps the others.
std::vector<std::uint64_t> take_unverified(std::vector<std::uint64_t>& group,
                                           const VerifyData& data);

}  // namespace zeph_core::compare
