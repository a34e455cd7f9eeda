#include "quality/fidelity.h"

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "cache/picture_pairs.h"
#include "cache/session.h"
#include "compare/capture_time.h"
#include "compare/group.h"
#include "decode/jpeg_quality.h"
#include "decode/orient.h"
#include "decode/pixel_size.h"
#include "exif/exif.h"
#include "exif/photo_fields.h"
#include "quality/copy_name.h"
#include "quality/enlargement.h"

namespace zeph_core::quality {
namespace {

std::uint64_t pixel_count(const cache::PixelSize& s) {
  return std::uint64_t{s.width} * s.height;
}

// The pixels the member's picture itself holds.
std::uint64_t picture_count(const KeepFacts& m) {
  return m.picture_pixels.value_or(pixel_count(m.pixels));
}

// `count` has fewer pixels than `top` by more than the tolerance.
bool below(std::uint64_t top, std::uint64_t count) {
  if (count >= top) return false;
  // (top - count) * 100 > top * tolerance, without overflow: top = 100 q + r.
  constexpr std::uint64_t t = kPixelTolerancePercent;
  const std::uint64_t q = top / 100, r = top % 100, d = top - count;
  if (d <= q * t) return false;
  const std::uint64_t extra = d - q * t;
  return extra > t || extra * 100 > r * t;
}

// Two copies whose modification times lie this far apart or closer may be a burst's frames.
constexpr std::int64_t kBurstWriteSecs = 10;

std::uint64_t distance(std::int64_t a, std::int64_t b) {
  return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
               : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

// The members' hashes as the grouping's near-copy test reads them, by position.
class NearCopyTest {
 public:
  explicit NearCopyTest(std::span<const KeepFacts> members)
      : dhashes_(members.size(), 0),
        phashes_(members.size()),
        colours_(members.size()),
        known_(members.size(), false) {
    for (std::size_t i = 0; i < members.size(); ++i)
      if (const auto& h = members[i].hashes) {
        dhashes_[i] = h->dhash;
        phashes_[i] = h->phash;
        colours_[i] = h->colors;
        known_[i] = true;
      }
  }
  bool operator()(std::size_t a, std::size_t b) const {
    return known_[a] && known_[b] && compare::near_copy(a, b, dhashes_, phashes_, colours_);
  }

 private:
  compare::DhashLookup dhashes_;
  compare::PhashMap phashes_;
  compare::ColourMap colours_;
  std::vector<bool> known_;
};

// one_capture, with the near-copy test asked only where it decides.
template <typename Near>
bool copies_of_one_photo(const KeepFacts& a, const KeepFacts& b, const Near& near) {
  if (a.blake3 && b.blake3 && *a.blake3 == *b.blake3) return true;
  if (!a.pixels.known() || !b.pixels.known()) return false;
  if (!a.captured && !b.captured) return true;
  if (!a.captured || !b.captured) return true;
  if (*a.captured != *b.captured) return false;
  if (a.sub_seconds && b.sub_seconds) return *a.sub_seconds == *b.sub_seconds;
  if (near()) return true;
  if (a.sub_seconds || b.sub_seconds) return false;
  return distance(a.modified_secs, b.modified_secs) > kBurstWriteSecs;
}

using Kind = std::tuple<std::uint32_t, std::uint32_t, std::string>;
Kind kind_of(const KeepFacts& m) {
  return Kind{m.pixels.width, m.pixels.height, m.pixels.format};
}
bool is_jpeg(const KeepFacts& m) {
  return m.pixels.known() && m.pixels.format == "jpeg";
}

// Near copies by the grouping's strict test; false when the hashes of either are unknown.
bool near_copies(const KeepFacts& a, const KeepFacts& b) {
  const KeepFacts pair[] = {a, b};
  return NearCopyTest(pair)(0, 1);
}

// The order of copies of one photo, the original first: the camera's metadata (a capture time,
// camera names, sub-seconds), then the evidence of a re-save (pixels saved again from another
// member, an editor's marks), which a higher quality estimate never outranks, then the JPEG
// quality, then the byte tier (re-saves of one size and format), then the age, then the scan
// order.
struct CopyRank {
  bool untimed = false;
  bool camera_unnamed = false;
  bool sub_seconds_lost = false;
  bool resaved = false;
  bool edit_marked = false;
  std::uint32_t quality_deficit = 0;
  std::uint32_t byte_tier = 0;
  FileAge age;
  std::uint64_t scan_order = 0;
  friend auto operator<=>(const CopyRank&, const CopyRank&) = default;
};

// A re-save or an editor's export: its quality and its bytes set no bar for the others.
bool derived(const KeepFacts& m) {
  return m.resaved || m.edit_marked;
}

// Per member: how far its JPEG quality lies below the best of the JPEGs of its picture size;
// 0 for other formats and unknown qualities.
std::vector<std::uint32_t> quality_deficits(std::span<const KeepFacts> members) {
  std::map<Kind, std::uint32_t> best;
  for (const auto& m : members)
    if (is_jpeg(m) && m.jpeg_quality && !derived(m)) {
      auto& top = best[kind_of(m)];
      top = std::max(top, *m.jpeg_quality);
    }
  std::vector<std::uint32_t> deficits(members.size(), 0);
  for (std::size_t i = 0; i < members.size(); ++i)
    if (is_jpeg(members[i]) && members[i].jpeg_quality)
      deficits[i] =
          best[kind_of(members[i])] - std::min(best[kind_of(members[i])], *members[i].jpeg_quality);
  return deficits;
}

std::vector<CopyRank> copy_ranks(std::span<const KeepFacts> members) {
  const auto bytes = byte_tiers(members);
  const auto quality = quality_deficits(members);
  std::vector<CopyRank> ranks(members.size());
  for (std::size_t i = 0; i < members.size(); ++i) {
    const KeepFacts& m = members[i];
    ranks[i] = {!m.captured, !m.names_camera, !m.sub_seconds, m.resaved,   m.edit_marked,
                quality[i],  bytes[i],        file_age(m),    m.scan_order};
  }
  return ranks;
}

using PathOf = std::function<const std::string&(std::size_t)>;

bool written_after(const KeepFacts& a, const KeepFacts& b) {
  return std::tie(a.modified_secs, a.modified_nanos) > std::tie(b.modified_secs, b.modified_nanos);
}

// Pair keys of the re-save look's answer (1 a re-save, 0 not), apart from other looks.
constexpr std::string_view kResaveLookKey = "resave-look-1:";

// Marks the JPEGs saved again, at a higher quality, from the pixels of a member of their
// picture size and lower quality.
void note_resaves(std::span<KeepFacts> facts, const PathOf& path_of) {
  std::map<Kind, std::vector<std::size_t>> kinds;
  for (std::size_t i = 0; i < facts.size(); ++i)
    if (is_jpeg(facts[i]) && facts[i].jpeg_quality) kinds[kind_of(facts[i])].push_back(i);
  std::map<std::size_t, std::optional<std::array<std::uint16_t, 64>>> tables;
  const auto table_of = [&](std::size_t i) -> const auto& {
    auto [it, fresh] = tables.try_emplace(i);
    if (fresh) it->second = decode::read_luminance_table(path_of(i));
    return it->second;
  };
  for (auto& [kind, list] : kinds) {
    std::sort(list.begin(), list.end(), [&](std::size_t a, std::size_t b) {
      return *facts[a].jpeg_quality < *facts[b].jpeg_quality;
    });
    // Only the top quality of the kind can outrank its source by quality, and a re-save is
    // written after the file it was decoded from: other pairs need no look at the
    // coefficients, which costs a read of the whole file.
    const std::uint32_t top = *facts[list.back()].jpeg_quality;
    for (std::size_t b : list) {
      if (*facts[b].jpeg_quality != top) continue;
      // A re-save of any of them is a re-save: the answers kept decide where one says so,
      // else one read of the file's coefficients answers for all the others at once.
      std::vector<std::size_t> unread;
      std::vector<std::string> keys;
      bool resaved = false;
      for (std::size_t a : list) {
        if (*facts[a].jpeg_quality >= top) break;
        if (!written_after(facts[b], facts[a])) continue;
        std::string key = std::string(kResaveLookKey) +
                          cache::picture_pair_key(cache::picture_file_key(path_of(b)),
                                                  cache::picture_file_key(path_of(a)));
        if (const auto kept = cache::cache_get_picture_pair(key)) {
          if (*kept != 0) {
            resaved = true;
            break;
          }
        } else if (table_of(a)) {
          unread.push_back(a);
          keys.push_back(std::move(key));
        }
      }
      if (!resaved && !unread.empty()) {
        std::vector<std::array<std::uint16_t, 64>> coarser;
        for (std::size_t a : unread) coarser.push_back(*table_of(a));
        const auto answers = decode::resaved_from_each(path_of(b), coarser);
        for (std::size_t k = 0; k < answers.size(); ++k) {
          if (!answers[k]) continue;  // unreadable or too few values now: asked again next time
          cache::cache_put_picture_pair(keys[k], *answers[k] ? 1 : 0);
          resaved = resaved || *answers[k];
        }
      }
      if (resaved) facts[b].resaved = true;
    }
  }
}

// Pair keys of the enlargement look's outcome (the pixels its larger member counts, or -1 for
// none), apart from the picture check's verdicts on the same pair; bumped when the look would
// answer otherwise.
constexpr std::string_view kEnlargementLookKey = "enlargement-look-2:";

// A larger member that shows signs of a copy made from a smaller one: it lost the capture
// time the smaller carries, or is a PNG (as screenshots are) beside a photo's own format, or,
// where neither carries a capture time, was written after it. Only then are the two pictures
// looked at, which costs two decodes.
bool may_be_enlarged(const KeepFacts& larger, const KeepFacts& smaller) {
  if (smaller.captured && !larger.captured) return true;
  if (larger.pixels.format == "png" && smaller.pixels.format != "png") return true;
  return !larger.captured && !smaller.captured && written_after(larger, smaller);
}

// One member that may be enlarged from a source below it, and where its answer comes from.
struct EnlargementAsk {
  std::size_t larger = 0, source = 0;
  std::string key;  // of the hash cache
  // The larger's content and the source's (its content, else its path): a byte copy of a
  // member asked about beside a byte copy of this source (or the source itself) has the same
  // pictures, and its answer is that member's.
  std::optional<std::pair<std::string, std::string>> content;
};

// Per member (by pixel count, largest first) above a lower level, the source it may be
// enlarged from: of the members on the first level below that may be it, the one written
// first (the original rather than one of its copies).
std::vector<EnlargementAsk> enlargement_asks(std::span<const KeepFacts> facts,
                                             std::span<const std::uint32_t> levels,
                                             const PathOf& path_of) {
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < facts.size(); ++i)
    if (facts[i].pixels.known()) known.push_back(i);
  std::stable_sort(known.begin(), known.end(), [&](std::size_t a, std::size_t b) {
    return pixel_count(facts[a].pixels) > pixel_count(facts[b].pixels);
  });
  std::vector<EnlargementAsk> asks;
  for (std::size_t k = 0; k < known.size(); ++k) {
    const std::size_t l = known[k];
    std::optional<std::size_t> source;
    for (std::size_t j = k + 1; j < known.size(); ++j) {
      const std::size_t c = known[j];
      if (levels[c] <= levels[l] || (source && levels[c] > levels[*source])) continue;
      if (!may_be_enlarged(facts[l], facts[c])) continue;
      if (!source || written_after(facts[*source], facts[c])) source = c;
    }
    if (!source) continue;
    EnlargementAsk ask{l, *source,
                       std::string(kEnlargementLookKey) +
                           cache::picture_pair_key(cache::picture_file_key(path_of(l)),
                                                   cache::picture_file_key(path_of(*source))),
                       std::nullopt};
    if (const auto& b3 = facts[l].blake3)
      ask.content = std::pair(*b3, facts[*source].blake3.value_or(path_of(*source)));
    asks.push_back(std::move(ask));
  }
  return asks;
}

// What a look found of the larger member's picture: the pixels of its box, and for an
// enlargement or a screenshot, the pixels just below its source.
std::optional<std::uint64_t> looked_pixels(const KeepFacts& larger, const KeepFacts& source,
                                           const EnlargementLook& look) {
  std::optional<std::uint64_t> pixels;
  if (look.box_pixels < pixel_count(larger.pixels)) pixels = look.box_pixels;
  // A framed picture without the capture time the smaller carries is a screenshot of it.
  const bool framed = look.box_pixels < pixel_count(larger.pixels) / 100 * 95;
  const bool screenshot = framed && source.captured && !larger.captured;
  if (screenshot || (look.detail_ratio && *look.detail_ratio < kEnlargedDetailRatio))
    pixels = pixel_count(source.pixels) / 100 * (100 - kPixelTolerancePercent - 1);
  return pixels;
}

// Gives each member above a lower level that may be enlarged from the largest member below
// it the pixels of its picture's box, and an enlargement the pixels just below that member.
// Answers come from a byte copy asked about before, else from the hash cache, else from a
// look, the group's looks taken at once across the pool.
void note_enlargements(std::span<KeepFacts> facts, std::span<const std::uint32_t> levels,
                       const PathOf& path_of) {
  const auto asks = enlargement_asks(facts, levels, path_of);
  enum class State : std::uint8_t { Open, Answered, Unread };
  std::vector<State> state(asks.size(), State::Open);
  std::map<std::pair<std::string, std::string>, std::size_t> answer_of;  // by content
  const auto answer = [&](std::size_t a) {
    state[a] = State::Answered;
    if (asks[a].content) answer_of.try_emplace(*asks[a].content, a);
  };
  // A byte copy waits for the look of the first member of its content; where that could not
  // be read, the next copy asks on its own in the next round.
  for (bool open = true; open;) {
    std::set<std::pair<std::string, std::string>> asked;
    std::vector<std::size_t> looked;
    std::vector<LookPair> pairs;
    for (std::size_t a = 0; a < asks.size(); ++a) {
      const EnlargementAsk& ask = asks[a];
      if (state[a] != State::Open) continue;
      if (ask.content) {
        if (const auto it = answer_of.find(*ask.content); it != answer_of.end()) {
          facts[ask.larger].picture_pixels = facts[asks[it->second].larger].picture_pixels;
          answer(a);
          continue;
        }
        if (!asked.insert(*ask.content).second) continue;
      }
      // The look costs two decodes at up to twice the smaller's size, so its outcome is kept
      // in the hash cache under both files' keys: a rescan of unchanged files decodes nothing.
      if (const auto kept = cache::cache_get_picture_pair(ask.key)) {
        if (*kept >= 0) facts[ask.larger].picture_pixels = static_cast<std::uint64_t>(*kept);
        answer(a);
        continue;
      }
      const KeepFacts &l = facts[ask.larger], &s = facts[ask.source];
      looked.push_back(a);
      pairs.push_back({{path_of(ask.larger), l.pixels.width, l.pixels.height},
                       {path_of(ask.source), s.pixels.width, s.pixels.height}});
    }
    const auto looks = look_for_enlargements(pairs);
    for (std::size_t k = 0; k < looked.size(); ++k) {
      const EnlargementAsk& ask = asks[looked[k]];
      if (!looks[k]) {  // unreadable now: asked again next time
        state[looked[k]] = State::Unread;
        continue;
      }
      auto& pixels = facts[ask.larger].picture_pixels;
      pixels = looked_pixels(facts[ask.larger], facts[ask.source], *looks[k]);
      cache::cache_put_picture_pair(ask.key, pixels ? static_cast<std::int64_t>(*pixels) : -1);
      answer(looked[k]);
    }
    open = std::find(state.begin(), state.end(), State::Open) != state.end();
  }
}

}  // namespace

std::uint32_t halvings(std::uint64_t largest, std::uint64_t value) noexcept {
  if (largest == 0) return 0;
  if (value == 0) return 64;
  // The largest k with value * 2^k <= largest; shifting largest down cannot overflow.
  std::uint32_t k = 0;
  while (k < 63 && (largest >> (k + 1)) >= value) ++k;
  return k;
}

std::vector<std::uint32_t> pixel_levels(std::span<const KeepFacts> members) {
  std::vector<std::uint32_t> levels(members.size(), 0);
  std::vector<std::size_t> known;
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].pixels.known()) known.push_back(i);
  std::stable_sort(known.begin(), known.end(), [&](std::size_t a, std::size_t b) {
    return picture_count(members[a]) > picture_count(members[b]);
  });
  std::uint32_t level = 0;
  std::uint64_t top = known.empty() ? 0 : picture_count(members[known[0]]);
  for (std::size_t i : known) {
    const std::uint64_t count = picture_count(members[i]);
    if (below(top, count)) {
      ++level;
      top = count;
    }
    levels[i] = level;
  }
  return levels;
}

bool one_capture(const KeepFacts& a, const KeepFacts& b) {
  return copies_of_one_photo(a, b, [&] { return near_copies(a, b); });
}

std::vector<std::uint32_t> byte_tiers(std::span<const KeepFacts> members) {
  std::map<Kind, std::uint64_t> largest_file;
  for (const auto& m : members) {
    if (!m.pixels.known()) continue;
    auto& top = largest_file[kind_of(m)];
    if (!derived(m)) top = std::max(top, m.size);
  }
  std::vector<std::uint32_t> tiers(members.size(), 0);
  for (std::size_t i = 0; i < members.size(); ++i)
    if (members[i].pixels.known())
      tiers[i] = halvings(largest_file.at(kind_of(members[i])), members[i].size);
  return tiers;
}

FileAge file_age(const KeepFacts& m) noexcept {
  return {m.modified_secs, m.modified_nanos, m.marked_copy};
}

FileAge file_age(const model::PhotoFile& photo) noexcept {
  return {photo.modified_secs, photo.modified_nanos, name_marks_copy(photo.path)};
}

KeepPlan::KeepPlan(std::span<const KeepFacts> members, bool identical)
    : identical_(identical),
      level_(members.size(), 0),
      age_(members.size()),
      copy_earlier_(members.size(), false),
      copy_later_(members.size(), false) {
  const std::size_t n = members.size();
  for (std::size_t i = 0; i < n; ++i) age_[i] = file_age(members[i]);
  if (identical) {
    std::vector<std::size_t> all(n);
    std::iota(all.begin(), all.end(), std::size_t{0});
    note_class(all);  // every member is a copy of every other
    return;
  }

  later_.resize(n);
  earlier_count_.assign(n, 0);
  level_ = pixel_levels(members);
  const auto rank = copy_ranks(members);
  const NearCopyTest near(members);
  const auto by_rank = [&](std::size_t a, std::size_t b) { return rank[a] < rank[b]; };
  // Classes whose members are pairwise copies of one photo: byte copies, members without a
  // capture time, members of one capture time and sub-seconds. Each is chained in rank order.
  std::map<std::tuple<std::uint32_t, int, std::int64_t, std::string>, std::vector<std::size_t>>
      classes;
  // Members of one capture second, whose pairs are decided one by one, and per level the
  // members with a capture time, which may be the originals of untimed near copies.
  std::map<std::pair<std::uint32_t, std::int64_t>, std::vector<std::size_t>> seconds;
  std::map<std::uint32_t, std::vector<std::size_t>> timed;
  for (std::size_t i = 0; i < n; ++i) {
    const KeepFacts& m = members[i];
    const std::uint32_t level = level_[i];
    if (m.blake3) classes[{level, 0, 0, *m.blake3}].push_back(i);
    if (!m.pixels.known()) continue;
    if (!m.captured) {
      classes[{level, 1, 0, {}}].push_back(i);
      continue;
    }
    if (m.sub_seconds) classes[{level, 2, *m.captured, *m.sub_seconds}].push_back(i);
    seconds[{level, *m.captured}].push_back(i);
    timed[level].push_back(i);
  }
  for (auto& [key, list] : classes) {
    std::sort(list.begin(), list.end(), by_rank);
    chain(list);
    note_class(list);
  }
  for (auto& [key, list] : seconds)
    for (std::size_t a = 0; a < list.size(); ++a)
      for (std::size_t b = a + 1; b < list.size(); ++b) {
        const std::size_t x = list[a], y = list[b];
        if (members[x].sub_seconds && members[y].sub_seconds) continue;  // a class, or a burst
        if (!copies_of_one_photo(members[x], members[y], [&] { return near(x, y); })) continue;
        note_copies(x, y);
        if (by_rank(x, y))
          precede(x, y);
        else
          precede(y, x);
      }
  // An untimed member of a level is a copy that lost the capture time of the timed members
  // beside it, and follows them. The untimed members of a level are chained in rank order, so
  // preceding the first of them is enough; the oldest and the newest of each side stand for
  // their side's ages.
  const auto by_age = [&](std::size_t a, std::size_t b) { return written_before(a, b); };
  for (const auto& [level, originals] : timed) {
    const auto untimed = classes.find({level, 1, 0, {}});
    if (untimed == classes.end() || untimed->second.empty()) continue;
    const auto& copies = untimed->second;
    const auto [c_old, c_new] = std::minmax_element(copies.begin(), copies.end(), by_age);
    const auto [o_old, o_new] = std::minmax_element(originals.begin(), originals.end(), by_age);
    for (std::size_t t : originals) {
      precede(t, copies.front());
      if (written_before(*c_old, t)) copy_earlier_[t] = true;
      if (written_before(t, *c_new)) copy_later_[t] = true;
    }
    for (std::size_t u : copies) {
      if (written_before(*o_old, u)) copy_earlier_[u] = true;
      if (written_before(u, *o_new)) copy_later_[u] = true;
    }
  }
}

void KeepPlan::chain(std::span<const std::size_t> ranked) {
  for (std::size_t k = 1; k < ranked.size(); ++k) precede(ranked[k - 1], ranked[k]);
}

void KeepPlan::precede(std::size_t a, std::size_t b) {
  later_[a].push_back(b);
  ++earlier_count_[b];
}

bool KeepPlan::written_before(std::size_t a, std::size_t b) const {
  return std::tie(age_[a].secs, age_[a].nanos) < std::tie(age_[b].secs, age_[b].nanos);
}

void KeepPlan::note_copies(std::size_t a, std::size_t b) {
  if (written_before(b, a)) std::swap(a, b);
  if (!written_before(a, b)) return;
  copy_later_[a] = true;
  copy_earlier_[b] = true;
}

void KeepPlan::note_class(std::span<const std::size_t> copies) {
  if (copies.empty()) return;
  // The member written first and the one written last stand for all of them.
  const auto [oldest, newest] =
      std::minmax_element(copies.begin(), copies.end(),
                          [&](std::size_t a, std::size_t b) { return written_before(a, b); });
  for (std::size_t i : copies) {
    if (written_before(*oldest, i)) copy_earlier_[i] = true;
    if (written_before(i, *newest)) copy_later_[i] = true;
  }
}

std::vector<std::size_t> KeepPlan::order(
    const std::function<bool(std::size_t, std::size_t)>& before) const {
  const std::size_t n = level_.size();
  std::vector<std::size_t> out;
  out.reserve(n);
  if (identical_) {
    for (std::size_t i = 0; i < n; ++i) out.push_back(i);
    std::sort(out.begin(), out.end(), [&](std::size_t a, std::size_t b) {
      if (age_[a] != age_[b]) return age_[a] < age_[b];
      return before(a, b);
    });
    return out;
  }
  std::vector<std::uint32_t> waiting = earlier_count_;
  std::map<std::uint32_t, std::vector<std::size_t>> by_level;
  for (std::size_t i = 0; i < n; ++i) by_level[level_[i]].push_back(i);
  const auto cmp = [&](std::size_t a, std::size_t b) { return before(a, b); };
  for (const auto& [level, list] : by_level) {
    std::set<std::size_t, decltype(cmp)> ready(cmp);
    for (std::size_t i : list)
      if (waiting[i] == 0) ready.insert(i);
    while (!ready.empty()) {
      const std::size_t i = *ready.begin();
      ready.erase(ready.begin());
      out.push_back(i);
      for (std::size_t j : later_[i])
        if (--waiting[j] == 0) ready.insert(j);
    }
  }
  return out;
}

std::vector<bool> KeepPlan::may_lead() const {
  std::vector<bool> out(level_.size(), false);
  if (level_.empty()) return out;
  if (identical_) {
    const FileAge first = *std::min_element(age_.begin(), age_.end());
    for (std::size_t i = 0; i < age_.size(); ++i) out[i] = age_[i] == first;
    return out;
  }
  const std::uint32_t best = *std::min_element(level_.begin(), level_.end());
  for (std::size_t i = 0; i < level_.size(); ++i)
    out[i] = level_[i] == best && earlier_count_[i] == 0;
  return out;
}

cache::PixelSize cached_pixel_size(const std::filesystem::path& path) {
  if (auto hit = cache::cache_get(cache::CacheKind::PixelSize, path))
    if (const auto* size = std::get_if<cache::PixelSize>(&*hit)) return *size;
  // A size stored before sizes were given as seen holds for a photo that needs no turning.
  if (auto old = cache::cache_get_before_orientation(cache::CacheKind::PixelSize, path))
    if (const auto* size = std::get_if<cache::PixelSize>(&*old);
        size && decode::seen_as_stored(path)) {
      cache::cache_put(cache::CacheKind::PixelSize, path, std::nullopt, *size);
      return *size;
    }
  auto read = decode::read_pixel_size(path);
  if (!read) return {};  // not opened: nothing worth remembering
  cache::cache_put(cache::CacheKind::PixelSize, path, std::nullopt, *read);
  return *read;
}

CameraFacts read_camera_facts(const std::filesystem::path& path) {
  const auto data = exif::read_exif(path);
  if (!data) return {};
  return {exif::capture_sub_seconds(*data), exif::names_camera(*data), exif::marks_edit(*data)};
}

std::vector<KeepFacts> member_facts(std::span<const model::PhotoFile> photos,
                                    std::span<const std::size_t> members, bool identical) {
  std::vector<KeepFacts> facts(members.size());
  const PathOf path_of = [&](std::size_t i) -> const std::string& {
    return photos[members[i]].path;
  };
  for (std::size_t i = 0; i < members.size(); ++i) {
    const model::PhotoFile& p = photos[members[i]];
    KeepFacts& f = facts[i];
    f.size = p.size;
    if (!identical) f.pixels = cached_pixel_size(p.path);  // byte copies share theirs
    f.modified_secs = p.modified_secs;
    f.modified_nanos = p.modified_nanos;
    if (p.captured_at) f.captured = compare::parse_capture_time(*p.captured_at);
    f.blake3 = p.blake3;
    f.marked_copy = name_marks_copy(p.path);
    f.scan_order = members[i];
  }
  if (identical) return facts;

  // What is read from the files only tells apart members on one level that may be copies.
  const auto levels = pixel_levels(facts);
  std::map<std::pair<std::uint32_t, std::optional<std::int64_t>>, std::vector<std::size_t>> times;
  std::map<Kind, std::uint32_t> jpegs;
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (!facts[i].pixels.known()) continue;
    times[{levels[i], facts[i].captured}].push_back(i);
    if (is_jpeg(facts[i])) ++jpegs[kind_of(facts[i])];
  }
  std::vector<bool> hashed(facts.size(), false);
  for (const auto& [key, list] : times) {
    if (key.second && list.size() > 1)
      for (std::size_t i : list) {
        auto camera = read_camera_facts(path_of(i));
        facts[i].names_camera = camera.names_camera;
        facts[i].edit_marked = camera.edit_marked;
        facts[i].sub_seconds = std::move(camera.sub_seconds);
      }
    // Near copies decide between members of one second unless all carry sub-seconds.
    const bool one_second =
        key.second && list.size() > 1 &&
        std::any_of(list.begin(), list.end(), [&](std::size_t i) { return !facts[i].sub_seconds; });
    if (one_second)
      for (std::size_t i : list) hashed[i] = true;
  }
  for (std::size_t i = 0; i < facts.size(); ++i) {
    if (hashed[i])
      if (auto h = hash::get_or_compute_hashes(path_of(i))) facts[i].hashes = *h;
    if (is_jpeg(facts[i]) && jpegs[kind_of(facts[i])] > 1)
      facts[i].jpeg_quality = decode::read_jpeg_quality(path_of(i));
  }
  note_resaves(facts, path_of);
  note_enlargements(facts, levels, path_of);
  return facts;
}

std::vector<KeepFacts> photo_facts(std::span<const model::PhotoFile> photos, bool identical) {
  std::vector<std::size_t> all(photos.size());
  std::iota(all.begin(), all.end(), std::size_t{0});
  return member_facts(photos, all, identical);
}

}  // namespace zeph_core::quality
