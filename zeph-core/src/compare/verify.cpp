/*
 * Decides from stored hashes, colours and signatures whether one photo may stand as a copy of
 * another. The tests are nested: within_reach gates proposes, proposes gates hashes_verify, and
 * only a pair that passes there reaches pictures_agree, so each stage can only narrow the one
 * before. A value missing for a photo vetoes nothing, except that a flat pair cannot be proposed
 * without both signatures. The maps are borrowed through raw pointers, and dhashes must be set and
 * cover both indices.
 */
#include "compare/verify.h"

#include <cstdlib>

#include "compare/stream.h"
#include "hash/signature.h"

namespace zeph_core::compare {

void SignatureMap::set(std::uint64_t photo, const cache::PictureSignature& signature) {
  if (slot_.size() <= photo) slot_.resize(photo + 1, kNone);
  const Held held{signature, hash::signature_scale(signature)};
  // A photo's first signature takes the next place in held_, so the index is read before the push.
  // Setting it again overwrites that place, and the other slots stay valid.
  if (slot_[photo] == kNone) {
    slot_[photo] = static_cast<std::uint32_t>(held_.size());
    held_.push_back(held);
  } else {
    held_[slot_[photo]] = held;
  }
}

ZEPH_POPCOUNT_CLONES bool VerifyData::within_reach(std::uint64_t a,
                                                   std::uint64_t b) const noexcept {
  const std::uint64_t x = (*dhashes)[a] ^ (*dhashes)[b];
  // A max_distance of 10 gives a limit of 18, 25 stays 25, and 0 stays 0, so only equal dHashes
  // pass there.
  return static_cast<std::uint32_t>(std::popcount(x)) <= reach_limit(max_distance) &&
         band_probe_meets(x);
}

bool VerifyData::signatures_close(std::uint64_t a, std::uint64_t b, float limit) const noexcept {
  if (!signatures) return false;
  const auto d = signatures->distance(a, b);
  return d && *d <= limit;
}

namespace {

template <class Map>
auto known(const Map* map, std::uint64_t photo) noexcept -> decltype(&*(*map)[photo]) {
  // Null covers a missing map, an index past its end and an empty entry alike, so callers need one
  // test.
  if (!map || photo >= map->size() || !(*map)[photo]) return nullptr;
  return &*(*map)[photo];
}

}  // namespace

ZEPH_POPCOUNT_CLONES bool VerifyData::proposes(std::uint64_t a, std::uint64_t b) const noexcept {
  if (!within_reach(a, b)) return false;
  const std::uint64_t da = (*dhashes)[a], db = (*dhashes)[b];
  // Equal dHashes meet on the colours alone; the pHash vetoes the others.
  if (const auto* ca = known(colours, a), *cb = known(colours, b);
      ca && cb && colours_vetoed(*ca, *cb))
    return false;
  const auto *pa = known(phashes, a), *pb = known(phashes, b);
  // An unknown pHash counts as 64 apart, so under any threshold below 64 the pair has to qualify
  // on its dHash distance alone.
  const std::uint32_t phash_d = pa && pb ? hamming(*pa, *pb) : 64;
  if (da != db && pa && pb && phash_d > kVetoPhashMax) return false;
  const bool flat = low_information_dhash(da) || low_information_dhash(db);
  // With max_distance 10, a detailed pair at dHash 15 and pHash 8 is in reach; a flat pair at the
  // same distances is not.
  if (!in_reach(hamming(da, db), phash_d, flat, max_distance)) return false;
  return !flat || signatures_close(a, b);
}

bool colour_parts_within(const cache::AvgColors& a, const cache::AvgColors& b, int mean_max,
                         int quadrant_max) noexcept {
  for (std::size_t at = 0; at < a.v.size(); at += 3) {  // the mean, then the four quadrants
    int d = 0;
    for (std::size_t c = at; c < at + 3; ++c) d += std::abs(int{a.v[c]} - int{b.v[c]});
    // Limits are inclusive and per part: differences of 20, 10 and 5 sum to 35, too far for a flat
    // pair's mean (32) but allowed in a quadrant (48).
    if (d > (at == 0 ? mean_max : quadrant_max)) return false;
  }
  return true;
}

bool flat_colours_close(const cache::AvgColors& a, const cache::AvgColors& b) noexcept {
  return colour_parts_within(a, b, kFlatMeanColourMax, kFlatQuadrantColourMax);
}

ZEPH_POPCOUNT_CLONES bool VerifyData::verified(std::uint64_t kept,
                                               std::uint64_t other) const noexcept {
  // The hashes go first because a look may be answered with a guess that settle() must later work
  // off.
  return hashes_verify(kept, other) && pictures_agree(kept, other);
}

ZEPH_POPCOUNT_CLONES bool VerifyData::pictures_agree(std::uint64_t kept,
                                                     std::uint64_t other) const noexcept {
  if (!pictures) return true;
  // A flat pair was looked at in colour: Different parts it, and Unsure (a picture not read)
  // leaves it to the hashes, which have verified it.
  if (!detailed_pair(kept, other)) return pictures->look(kept, other) != PictureVerdict::Different;
  switch (pictures->look(kept, other)) {
    case PictureVerdict::Same:
      return true;
    case PictureVerdict::Different:
      return false;
    case PictureVerdict::Unsure:
      break;
  }
  return signatures_close(kept, other, kSignatureAloneMax);
}

ZEPH_POPCOUNT_CLONES bool VerifyData::hashes_verify(std::uint64_t kept,
                                                    std::uint64_t other) const noexcept {
  if (!proposes(kept, other)) return false;
  const bool flat =
      low_information_dhash((*dhashes)[kept]) || low_information_dhash((*dhashes)[other]);
  if (flat) {
    const auto *ca = known(colours, kept), *cb = known(colours, other);
    if (ca && cb && !flat_colours_close(*ca, *cb)) return false;
  } else if (low_texture_dhash((*dhashes)[kept]) || low_texture_dhash((*dhashes)[other])) {
    const auto d = signatures ? signatures->distance(kept, other) : std::nullopt;
    if (d && *d > kVerifiedSignatureMax) return false;
  }
  const auto *pa = known(phashes, kept), *pb = known(phashes, other);
  // A flat pair with signatures 0.30 apart passes at pHash distance 10 but fails at 20, where it
  // would need 0.12.
  if (!pa || !pb || hamming(*pa, *pb) <= kVerifiedPhashMax) return true;
  // The pair test has compared the signatures of a flat pair already.
  return flat && signatures_close(kept, other, kSignatureAloneMax);
}

}  // namespace zeph_core::compare
