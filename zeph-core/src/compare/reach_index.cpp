#include "compare/reach_index.h"

#include <algorithm>
#include <bit>
#include <new>
#include <tuple>
#include <utility>

#include "compare/hamming.h"
#include "compare/key_table.h"

namespace zeph_core::compare {
namespace {

constexpr std::uint8_t kNoPart = UINT8_MAX;
// A part holds the members within this many bits of its band value: a near copy of a photo
// with a blank band keeps that band nearly blank.
constexpr std::uint32_t kCentreReach = 3;
// A band value parts the members off when at least a sixteenth of them (and this many) hold it.
constexpr std::size_t kCentreMin = 1024;

// The hash without band `band` (0 to 3): the 48 bits of the other bands, in order.
constexpr std::uint64_t without_band(std::uint64_t hash, unsigned band) noexcept {
  const unsigned at = 16 * band;
  const std::uint64_t low = hash & ((std::uint64_t{1} << at) - 1);
  const std::uint64_t high = at + 16 < 64 ? (hash >> (at + 16)) << at : 0;
  return low | high;
}

// How many bits band `band` of a hash lies from `value`.
constexpr std::uint32_t band_distance(std::uint64_t hash, unsigned band, std::uint16_t value) {
  return static_cast<std::uint32_t>(
      std::popcount(static_cast<std::uint16_t>(band_value(hash, band) ^ value)));
}

std::size_t plan_probes(const ChunkLayout& layout, const ChunkPlan& plan) {
  std::size_t n = 0;
  for (unsigned j = 0; j < layout.chunks; ++j) n += masks_within(layout.width[j], plan[j]).size();
  return n;
}

// The probes of a plan and the entries it reads where the members spread evenly over the
// values other than the key's own, whose counts are read as they stand.
std::size_t rough_walk(const PartTable& table, std::uint64_t part_key, const ChunkPlan& plan) {
  const auto& layout = table.layout();
  double spread = 0;
  std::size_t own = 0;
  for (unsigned j = 0; j < layout.chunks; ++j) {
    if (plan[j] < 0) continue;
    const auto values = masks_within(layout.width[j], plan[j]).size();
    spread += static_cast<double>(values - 1) / static_cast<double>(1u << layout.width[j]);
    own += table.own(part_key, j);
  }
  return plan_probes(layout, plan) + own +
         static_cast<std::size_t>(spread * static_cast<double>(table.unplaced()));
}

// The full plan, or the one that leaves out the chunk whose own value most members share,
// whichever reads less.
ChunkPlan plan_for(const PartTable& table, std::uint64_t part_key, std::uint32_t reach) {
  const auto& layout = table.layout();
  const ChunkPlan full = reach_plan(layout, reach, kMaxChunks);
  unsigned crowded = 0;
  for (unsigned j = 1; j < layout.chunks; ++j)
    if (table.own(part_key, j) > table.own(part_key, crowded)) crowded = j;
  const ChunkPlan skip = reach_plan(layout, reach, crowded);
  return rough_walk(table, part_key, skip) < rough_walk(table, part_key, full) ? skip : full;
}

// Band values that at least `least` of the hashes hold, most held first, at most `most`.
std::vector<std::pair<unsigned, std::uint16_t>> shared_band_values(
    std::span<const std::uint64_t> hashes, std::span<const std::uint32_t> positions,
    std::size_t least, std::size_t most) {
  std::vector<std::tuple<std::uint32_t, unsigned, std::uint16_t>> found;
  std::vector<std::uint32_t> count(65536);
  for (unsigned band = 0; band < 4; ++band) {
    std::fill(count.begin(), count.end(), 0);
    for (const auto k : positions) ++count[band_value(hashes[k], band)];
    for (std::uint32_t v = 0; v < 65536; ++v)
      if (count[v] >= least) found.emplace_back(count[v], band, static_cast<std::uint16_t>(v));
  }
  std::sort(found.begin(), found.end(),
            [](const auto& a, const auto& b) { return std::get<0>(a) > std::get<0>(b); });
  std::vector<std::pair<unsigned, std::uint16_t>> out;
  for (const auto& [n, band, value] : found)
    if (out.size() < most) out.emplace_back(band, value);
  return out;
}

// Blocks are mapped at least this large (in huge pages, see HugeRegion).
constexpr std::size_t kBlockMin = std::size_t{16} << 20;

}  // namespace

void TableMemory::reset() noexcept {
  for (auto& b : blocks_) b.used = 0;
}

void* TableMemory::bytes(std::size_t size) {
  size = (size + 63) / 64 * 64;
  for (auto& b : blocks_)
    if (b.region.size() - b.used >= size) {
      void* p = b.region.data() + b.used;
      b.used += size;
      b.peak = std::max(b.peak, b.used);
      return p;
    }
  blocks_.push_back({HugeRegion(std::max(size, kBlockMin)), size, size});
  return blocks_.back().region.data();
}

ChunkLayout layout_for(unsigned bits, std::size_t members) {
  const auto per_value = std::max<std::size_t>(members / 8, 1);
  const unsigned width = std::clamp<unsigned>(std::bit_width(per_value) - 1, 8, 16);
  ChunkLayout out;
  out.chunks = std::min(kMaxChunks, (bits + width - 1) / width);
  unsigned at = 0;
  for (unsigned j = 0; j < out.chunks; ++j) {
    const unsigned w = bits / out.chunks + (j < bits % out.chunks ? 1 : 0);
    out.width[j] = static_cast<std::uint8_t>(w);
    out.shift[j] = static_cast<std::uint8_t>(at);
    at += w;
  }
  return out;
}

ChunkPlan reach_plan(const ChunkLayout& layout, std::uint32_t reach, unsigned skip) {
  const unsigned read = layout.chunks - (skip < layout.chunks ? 1 : 0);
  ChunkPlan plan;
  plan.fill(-1);
  unsigned k = 0;
  for (unsigned j = 0; j < layout.chunks; ++j) {
    if (j == skip) continue;
    const int radius = chunk_radius(reach, read, k++);
    plan[j] = static_cast<std::int8_t>(std::min(radius, static_cast<int>(layout.width[j])));
  }
  return plan;
}

std::span<const std::uint16_t> masks_within(unsigned width, int bits) {
  struct ByBits {
    std::vector<std::uint16_t> masks;
    std::array<std::size_t, 17> end{};  // end[b]: past the masks with at most b bits
  };
  static const auto tables = [] {
    std::array<ByBits, 17> out;
    for (unsigned w = 1; w <= 16; ++w)
      for (unsigned b = 0; b <= 16; ++b) {
        for (std::uint32_t v = 0; b <= w && v < (1u << w); ++v)
          if (static_cast<unsigned>(std::popcount(v)) == b)
            out[w].masks.push_back(static_cast<std::uint16_t>(v));
        out[w].end[b] = out[w].masks.size();
      }
    return out;
  }();
  if (bits < 0) return {};
  const auto& table = tables[width];
  return std::span<const std::uint16_t>(table.masks).first(table.end[std::min(bits, 16)]);
}

PartTable::PartTable(ChunkLayout layout, std::span<const std::uint32_t> positions,
                     std::span<const std::uint64_t> part_keys,
                     std::span<const std::uint64_t> hashes, TableMemory& memory)
    : layout_(layout),
      position_(memory.take<std::uint32_t>(positions.size())),
      part_key_(memory.take<std::uint64_t>(part_keys.size())),
      unplaced_(positions.size()) {
  std::copy(positions.begin(), positions.end(), position_.begin());
  std::copy(part_keys.begin(), part_keys.end(), part_key_.begin());
  const std::size_t n = position_.size();
  for (unsigned j = 0; j < layout_.chunks; ++j) {
    Chunk& c = chunk_[j];
    c.run = memory.take<Run>(std::size_t{1} << layout_.width[j]);
    std::fill(c.run.begin(), c.run.end(), Run{});
    for (std::size_t l = 0; l < n; ++l) ++c.run[layout_.value(part_key_[l], j)].count;
    std::uint32_t at = 0;
    for (auto& run : c.run) {
      run.start = at;
      at += run.count;
    }
    c.hash = memory.take<std::uint64_t>(n);
    c.local = memory.take<std::uint32_t>(n);
    c.entry = memory.take<std::uint32_t>(n);
    std::vector<std::uint32_t> fill(c.run.size());
    for (std::size_t l = 0; l < n; ++l) {
      const auto v = layout_.value(part_key_[l], j);
      const auto e = c.run[v].start + fill[v]++;
      c.hash[e] = hashes[l];
      c.local[e] = static_cast<std::uint32_t>(l);
      c.entry[l] = e;
    }
  }
}

// Runs this many probes ahead, a walk asks for the first entries of a run, so that the reads
// of many runs overlap.
constexpr std::size_t kRunsAhead = 8;

ZEPH_POPCOUNT_CLONES void PartTable::walk(std::uint64_t part_key, const ChunkPlan& plan,
                                          std::uint64_t hash, std::uint32_t reach,
                                          std::vector<std::uint32_t>& out) const {
  for (unsigned j = 0; j < layout_.chunks; ++j) {
    const Chunk& c = chunk_[j];
    const std::uint32_t value = layout_.value(part_key, j);
    const auto masks = masks_within(layout_.width[j], plan[j]);
    const Run* runs = c.run.data();
    const std::uint64_t* hashes = c.hash.data();
    for (std::size_t t = 0; t < masks.size(); ++t) {
      if (t + kRunsAhead < masks.size())
        __builtin_prefetch(hashes + runs[value ^ masks[t + kRunsAhead]].start);
      const Run run = runs[value ^ masks[t]];
      for (std::uint32_t s = run.start, end = s + run.count; s < end; ++s)
        if (hamming(hash, hashes[s]) <= reach) out.push_back(position_[c.local[s]]);
    }
  }
}

void PartTable::remove(std::uint32_t local) {
  --unplaced_;
  for (unsigned j = 0; j < layout_.chunks; ++j) {
    Chunk& c = chunk_[j];
    Run& run = c.run[layout_.value(part_key_[local], j)];
    const std::uint32_t e = c.entry[local], last = run.start + --run.count;
    if (e != last) {
      c.hash[e] = c.hash[last];
      c.local[e] = c.local[last];
      c.entry[c.local[e]] = e;
    }
  }
}

ReachIndex::ReachIndex(std::span<const std::uint64_t> hashes, const std::vector<bool>& has,
                       TableMemory& memory)
    : part_of_(hashes.size(), kNoPart), local_of_(hashes.size(), 0) {
  std::vector<std::uint32_t> positions;
  for (std::size_t k = 0; k < hashes.size(); ++k)
    if (has[k]) positions.push_back(static_cast<std::uint32_t>(k));
  const std::size_t least = std::max(kCentreMin, positions.size() / 16);
  constexpr std::uint8_t kRest = kMaxParts - 1;
  for (const auto k : positions) part_of_[k] = kRest;
  std::vector<Part> parts;
  std::vector<std::pair<unsigned, std::uint16_t>> centres;
  for (const auto& [band, value] : shared_band_values(hashes, positions, least, kMaxParts - 1)) {
    // The members still in the rest within reach of this value; a part when enough are left.
    std::vector<std::uint32_t> near;
    for (const auto k : positions)
      if (part_of_[k] == kRest && band_distance(hashes[k], band, value) <= kCentreReach)
        near.push_back(k);
    if (near.size() < least / 2) continue;
    for (const auto k : near) part_of_[k] = static_cast<std::uint8_t>(centres.size());
    centres.emplace_back(band, value);
  }
  centres.emplace_back(4, 0);
  for (std::size_t p = 0; p < centres.size(); ++p) {
    const auto [band, value] = centres[p];
    const auto id = p + 1 == centres.size() ? kRest : static_cast<std::uint8_t>(p);
    std::vector<std::uint32_t> members;
    std::vector<std::uint64_t> keys, full;
    for (const auto k : positions)
      if (part_of_[k] == id) {
        local_of_[k] = static_cast<std::uint32_t>(members.size());
        part_of_[k] = static_cast<std::uint8_t>(p);
        members.push_back(k);
        keys.push_back(band < 4 ? without_band(hashes[k], band) : hashes[k]);
        full.push_back(hashes[k]);
      }
    const auto layout = layout_for(band < 4 ? 48 : 64, members.size());
    parts_.push_back({band, value, PartTable(layout, members, keys, full, memory)});
  }
}

void ReachIndex::remove(std::size_t position) {
  if (position >= part_of_.size() || part_of_[position] == kNoPart) return;
  parts_[part_of_[position]].table.remove(local_of_[position]);
  part_of_[position] = kNoPart;
}

ReachIndex::Query ReachIndex::query(std::uint64_t key, std::uint32_t reach) const {
  Query q;
  q.key = key;
  q.reach = reach;
  for (std::size_t p = 0; p < parts_.size(); ++p) {
    const Part& part = parts_[p];
    if (part.table.unplaced() == 0) continue;
    std::uint32_t left = reach;
    std::uint64_t part_key = key;
    if (part.band < 4) {
      // A member within kCentreReach of the band value lies at least this far from the key in
      // that band; the rest of the reach is left for the other bands.
      const auto d = band_distance(key, part.band, part.centre);
      if (d > kCentreReach + reach) continue;
      left = reach - (d > kCentreReach ? d - kCentreReach : 0);
      part_key = without_band(key, part.band);
    }
    q.parts[q.count++] = {static_cast<std::uint8_t>(p), part_key,
                          plan_for(part.table, part_key, left)};
  }
  return q;
}

std::size_t ReachIndex::rough_cost(const Query& q) const {
  std::size_t n = 0;
  for (unsigned i = 0; i < q.count; ++i)
    n += rough_walk(parts_[q.parts[i].part].table, q.parts[i].part_key, q.parts[i].plan);
  return n;
}

void ReachIndex::walk(const Query& q, std::vector<std::uint32_t>& out) const {
  for (unsigned i = 0; i < q.count; ++i)
    parts_[q.parts[i].part].table.walk(q.parts[i].part_key, q.parts[i].plan, q.key, q.reach, out);
}

std::vector<std::pair<unsigned, std::uint16_t>> ReachIndex::centres() const {
  std::vector<std::pair<unsigned, std::uint16_t>> out;
  for (const auto& part : parts_)
    if (part.band < 4) out.emplace_back(part.band, part.centre);
  return out;
}

}  // namespace zeph_core::compare
