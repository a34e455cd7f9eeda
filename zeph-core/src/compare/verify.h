// Whether a photo may be offered as a copy of the photo its group keeps. The index's joins
// only propose: a member stays in a group when it passes the pair test at the user's threshold
// against the kept photo, and a second test that the pair test's loose vetoes leave out: the
// picture signatures where a dHash says little (flat pictures), a tight pHash limit elsewhere.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <vector>

#include "cache/values.h"
#include "compare/hamming.h"
#include "compare/picture_match.h"
#include "compare/union.h"
#include "hash/signature.h"

namespace zeph_core::compare {

// A dHash with fewer than 16 set or fewer than 16 clear bits (under a quarter of its 64
// comparisons either way): a picture of flat areas, whose equal neighbours all give clear
// bits, so that the few edges it has decide the hash and unrelated pictures of the kind meet
// by chance. Such pairs are told apart by their picture signatures.
constexpr bool low_information_dhash(std::uint64_t dhash) noexcept {
  const int set = std::popcount(dhash);
  return set < 16 || set > 48;
}

// A dHash with fewer than 24 set or clear bits: a picture of little texture. Its pHash can
// agree with an unrelated picture's where their few shapes fall alike, so a pair with such a
// side is no copy when both picture signatures are known and far apart.
constexpr bool low_texture_dhash(std::uint64_t dhash) noexcept {
  const int set = std::popcount(dhash);
  return set < 24 || set > 40;
}

// The dHash distance a pair of detailed pictures may span when their pHashes lie within the
// threshold's distance: a crop moves the edges a dHash reads more than the picture a pHash
// sees. Flat pictures have no such second opinion.
inline constexpr std::uint32_t kWideDhashMax = 18;

// The largest dHash distance at which the threshold's distance `max_d` proposes any pair.
constexpr std::uint32_t reach_limit(std::uint32_t max_d) noexcept {
  return max_d > 0 && max_d < kWideDhashMax ? kWideDhashMax : max_d;
}

// Whether a pair at these dHash and pHash distances lies within the threshold's reach.
constexpr bool in_reach(std::uint32_t dhash_d, std::uint32_t phash_d, bool flat,
                        std::uint32_t max_d) noexcept {
  return dhash_d <= max_d || (max_d > 0 && !flat && dhash_d <= kWideDhashMax && phash_d <= max_d);
}

// The pHash distance beyond which the pair test vetoes a pair of different dHashes.
inline constexpr std::uint32_t kVetoPhashMax = 48;
// The pHash distance a verified pair of detailed pictures stays within: copies (resizes,
// re-saves, brightness and 90 % crops) lie within it, unrelated look-alikes beyond it.
inline constexpr std::uint32_t kVerifiedPhashMax = 16;
// The signature distance a pair with a flat side stays within to be proposed, and verified
// where its pHashes agree too (within kVerifiedPhashMax). Flat pictures that are not copies
// lie this close when their few shapes fall alike, but then their pHashes differ.
inline constexpr float kVerifiedSignatureMax = 0.40f;
// The signature distance within which a pair with a flat side is verified whatever its
// pHashes say: a near-uniform picture's pHash follows its noise.
inline constexpr float kSignatureAloneMax = 0.12f;
// The colour sums (|dR| + |dG| + |dB|) a verified pair with a flat side stays within, for the
// mean and for each quadrant: the shapes of near-uniform pictures leave their signatures
// alike, and their colours are then what tells them apart; a copy keeps them.
inline constexpr int kFlatMeanColourMax = 32;
inline constexpr int kFlatQuadrantColourMax = 48;

// Whether the colour sums (|dR| + |dG| + |dB|) of the mean and of every quadrant lie within
// their limits.
bool colour_parts_within(const cache::AvgColors& a, const cache::AvgColors& b, int mean_max,
                         int quadrant_max) noexcept;

// Whether the colours of a pair with a flat side are close enough for a copy.
bool flat_colours_close(const cache::AvgColors& a, const cache::AvgColors& b) noexcept;

// Photo index -> picture signature, for the photos that have one, with the scale that
// normalises it (worked out once, when it is set); 4 bytes a photo besides the 264 of each
// signature held.
class SignatureMap {
 public:
  struct Held {
    cache::PictureSignature grid;
    hash::SignatureScale scale;
  };
  void set(std::uint64_t photo, const cache::PictureSignature& signature);
  const Held* find_held(std::uint64_t photo) const noexcept {
    if (photo >= slot_.size() || slot_[photo] == kNone) return nullptr;
    return &held_[slot_[photo]];
  }
  const cache::PictureSignature* find(std::uint64_t photo) const noexcept {
    const auto* h = find_held(photo);
    return h ? &h->grid : nullptr;
  }
  // The signature distance of two photos; none when either has no signature.
  std::optional<float> distance(std::uint64_t a, std::uint64_t b) const noexcept {
    const auto *ha = find_held(a), *hb = find_held(b);
    if (!ha || !hb) return std::nullopt;
    return hash::signature_distance(ha->grid, ha->scale, hb->grid, hb->scale);
  }
  std::uint64_t bytes() const noexcept { return 4 * slot_.size() + sizeof(Held) * held_.size(); }

 private:
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> slot_;
  std::vector<Held> held_;
};

// A look at the pictures of two photos by photo index, for the pairs whose hashes pass the
// verification: the hashes propose, the pictures confirm (detailed pairs by their key points,
// flat ones by their colours). A pair it was never asked to look at ahead is Unsure (the
// signatures decide).
//
// A confirm may instead look at the pairs as they are asked: a pair not looked at yet is then
// answered Same on the word that it will be (a guess), and settle() looks at all the pairs
// guessed so far at once. A caller whose run took a guess runs again after settling; a run
// that took none used real verdicts alone.
class PictureConfirm {
 public:
  virtual ~PictureConfirm() = default;
  virtual PictureVerdict look(std::uint64_t a, std::uint64_t b) const noexcept = 0;
  // The answers given so far for pairs not yet looked at; a count that only grows.
  virtual std::uint64_t guesses() const noexcept { return 0; }
  // Looks at the pairs guessed since the last call; false when there were none.
  virtual bool settle() { return false; }
};

// The hashes of a scan's photos by photo index, and the distance the user's threshold allows.
struct VerifyData {
  const std::vector<std::uint64_t>* dhashes = nullptr;  // 0 for photos not hashed
  const PhashMap* phashes = nullptr;
  const ColourMap* colours = nullptr;
  const SignatureMap* signatures = nullptr;  // none: flat pictures never verify
  std::uint32_t max_distance = 0;
  // None: the hashes alone decide.
  const PictureConfirm* pictures = nullptr;

  // Whether the band probe of one dHash meets the other within the reach limit: the pairs
  // the index may propose (equal dHashes included).
  bool within_reach(std::uint64_t a, std::uint64_t b) const noexcept;
  // Whether the picture signatures of two photos are both known and within `limit`.
  bool signatures_close(std::uint64_t a, std::uint64_t b,
                        float limit = kVerifiedSignatureMax) const noexcept;
  // The index's pair test: met within the threshold's reach (in_reach), and neither the pHash
  // nor the colours veto the pair (photos with equal dHashes: the colours alone; a hash not
  // known vetoes nothing). Where either
  // dHash says little, the signatures must also be close, so flat pictures are only proposed beside
  // look-alikes.
  bool proposes(std::uint64_t a, std::uint64_t b) const noexcept;
  // `other` may be offered as a copy of `kept`: proposed, and pHashes within
  // kVerifiedPhashMax, or, with a flat side, signatures within kSignatureAloneMax; a flat
  // side also needs close colours (flat_colours_close). Between detailed pictures the look
  // at them, when given, must also say Same, or, Unsure, the signatures lie within
  // kSignatureAloneMax; a flat pair's look, when given, must not say Different.
  bool verified(std::uint64_t kept, std::uint64_t other) const noexcept;
  // verified() without the look at the pictures, and whether the pair is one the look is for.
  bool hashes_verify(std::uint64_t kept, std::uint64_t other) const noexcept;
  // The rest of verified() for a pair whose hashes verify: the look at the pictures, if any.
  bool pictures_agree(std::uint64_t kept, std::uint64_t other) const noexcept;
  bool detailed_pair(std::uint64_t a, std::uint64_t b) const noexcept {
    return !low_information_dhash((*dhashes)[a]) && !low_information_dhash((*dhashes)[b]);
  }
};

}  // namespace zeph_core::compare
