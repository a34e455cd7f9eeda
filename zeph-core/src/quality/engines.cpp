/*
 * Scores single photos with a keep strategy and ranks sets of them for a trial. A single score
 * comes from the cache when it holds one, else from the decoded analysis image, and is then stored
 * under the strategy's name. Both trials build one entry per input path, settle the recommended
 * photo while entries still stand in input order, and call sort_trial_order last, because their
 * indices refer to that order. rank_with_strategy gets its scores from files and the cache, while
 * flag_best_photos takes them from a CompositeScoreSource, such as the results database.
 */
#include "quality/engines.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "cache/session.h"
#include "decode/analysis_cache.h"
#include "decode/orient.h"
#include "exif/exif.h"
#include "exif/photo_fields.h"
#include "hash/cached_hashes.h"
#include "model/photo.h"
#include "quality/fidelity.h"
#include "quality/parallel.h"
#include "quality/select.h"
#include "search/file_facts.h"

namespace zeph_core::quality {
namespace {

constexpr std::uint16_t kTagDateTimeOriginal = 0x9003;
constexpr std::uint16_t kTagPixelX = 0xA002;
constexpr std::uint16_t kTagPixelY = 0xA003;

// The two group-level strategies end at 0.0 here only to complete the switch: score_path turns
// them away before it decodes anything. The path matters to PreserveOriginal alone, which reads
// the file's header besides the pixels.
double measure(PickStrategy strategy, const std::string& path, const decode::AnalysisImage& img) {
  const Pixels px = img.pixels;
  const auto w = img.width, h = img.height;
  switch (strategy) {
    case PickStrategy::SharpnessLaplacian:
      return laplacian_variance(px, w, h);
    case PickStrategy::SharpnessTenengrad:
      return tenengrad_energy(px, w, h);
    case PickStrategy::SharpnessFftHighFreq:
      return fft_high_freq_share(px, w, h);
    case PickStrategy::SharpnessCombined: {
      const double l = laplacian_variance(px, w, h);
      const double t = tenengrad_energy(px, w, h);
      const double f = fft_high_freq_share(px, w, h);
      // The logarithms keep the two open-ended measures from drowning the frequency share: with f
      // = 0.2, t = 0 and l = 0 the score is 5.0 * 0.2 = 1.0. The test compares this sum for exact
      // equality, so the grouping of the additions has to stay as it is.
      return 5.0 * f + (0.5 * std::log(t + 1.0) + std::log(l + 1.0));
    }
    case PickStrategy::QualityAI:
      return quality_composite(px, w, h).score;
    case PickStrategy::PreserveOriginal:
      return preserve_original_score(path, px, w, h);
    case PickStrategy::LargestFile:
    case PickStrategy::GroupMedoid:
      break;
  }
  return 0.0;
}

// The first element of a BYTE, SHORT or LONG field; nothing for any other type or no value.
std::optional<std::uint64_t> integer_dimension(const exif::Field& f) {
  return std::visit(
      [](const auto& list) -> std::optional<std::uint64_t> {
        using L = std::decay_t<decltype(list)>;
        if constexpr (std::is_same_v<L, exif::Bytes> || std::is_same_v<L, exif::Shorts> ||
                      std::is_same_v<L, exif::Longs>) {
          // front() on an empty list is undefined, so a field without values counts as absent.
          if (list.values.empty()) return std::nullopt;
          return std::uint64_t{list.values.front()};
        } else {
          return std::nullopt;
        }
      },
      f.value);
}

// The error_code overload reports failure through ec instead of throwing, so a missing file gives
// length 0 and doesn't end the ranking.
std::uint64_t file_length(const std::string& path) {
  std::error_code ec;
  const auto n = std::filesystem::file_size(path, ec);
  return ec ? 0 : n;
}

// One record per path with the path, the file's length (0 when it cannot be read) and what
// the keep plan needs to tell copies of one capture: the modification time and the EXIF
// capture time.
std::vector<model::PhotoFile> photo_records_from_paths(const std::vector<std::string>& paths) {
  std::vector<model::PhotoFile> records(paths.size());
  // Each call writes only records[i] of a vector already at its full size, so the threads need no
  // lock and the records keep the order of the paths. A fact that cannot be read leaves its field
  // at the default.
  parallel_for_each_index(paths.size(), [&](std::size_t i) {
    model::PhotoFile& r = records[i];
    r.path = paths[i];
    r.size = file_length(paths[i]);
    if (auto facts = search::query_file_facts(paths[i])) {
      r.modified_secs = facts->modified_secs;
      r.modified_nanos = facts->modified_nanos;
    }
    if (auto data = exif::read_exif(paths[i])) r.captured_at = exif::capture_time(*data);
  });
  return records;
}

}  // namespace

// The pointer leads into the static catalogue, so it stays valid for the whole run and the caller
// must not free it.
const EngineInfo* find_engine_info(std::string_view id) noexcept {
  for (const EngineInfo& e : ENGINE_CATALOGUE)
    if (e.id == id) return &e;
  return nullptr;
}

// Tries three sources in order: the current cache row, a row from before orientation was applied,
// and a fresh measurement. A row that holds something other than a double is passed over like a
// miss. A failed decode returns before the put, so no failure is cached.
std::expected<double, std::string> score_path(const std::string& path, PickStrategy strategy) {
  const std::string_view name = config::strategy_variant_name(strategy);
  if (strategy == PickStrategy::LargestFile || strategy == PickStrategy::GroupMedoid)
    return std::unexpected(fmt::format("{} 係組層面策略，唔適用於單圖 score_path", name));
  if (auto hit = cache::cache_get(cache::CacheKind::Score, path, name))
    if (const double* v = std::get_if<double>(&*hit)) return *v;
  // A score measured before pictures were turned by their orientation holds for a photo that
  // needs no turning.
  if (auto old = cache::cache_get_before_orientation(cache::CacheKind::Score, path, name))
    if (const double* v = std::get_if<double>(&*old); v && decode::seen_as_stored(path)) {
      // Stored again under the current key, so the next call hits at the first lookup and skips
      // the orientation check.
      cache::cache_put(cache::CacheKind::Score, path, name, *v);
      return *v;
    }
  auto analysis = decode::decode_for_analysis(path);
  if (!analysis) return std::unexpected(std::move(analysis.error()));
  const double score = measure(strategy, path, *analysis->image);
  cache::cache_put(cache::CacheKind::Score, path, name, score);
  return score;
}

double preserve_original_score(const std::string& path, Pixels pixels, std::uint32_t width,
                               std::uint32_t height) {
  const double q = quality_composite(pixels, width, height).score;
  const auto data = exif::read_exif(path);
  if (!data) return q;
  double bonus = 0;
  const exif::Field* x = nullptr;
  const exif::Field* y = nullptr;
  bool dated = false;
  for (const exif::Field& f : data->fields) {
    // The tag's presence is enough, its text is not read: a date of "x" still earns the 1000.
    if (f.tag == kTagDateTimeOriginal) dated = true;
    // The first field with the tag is kept if the tag occurs twice.
    if (f.tag == kTagPixelX && !x) x = &f;
    if (f.tag == kTagPixelY && !y) y = &f;
  }
  if (dated) bonus += 1000.0;
  const auto xd = x ? integer_dimension(*x) : std::nullopt;
  const auto yd = y ? integer_dimension(*y) : std::nullopt;
  // Both dimensions are needed. 4000 x 3000 gives 12, while 12000 x 10000 would give 120 and is
  // cut to 100, so resolution never outweighs the 1000 for a capture date.
  if (xd && yd) bonus += std::min(double(*xd * *yd) / 1000000.0, 100.0);
  return q + bonus;
}

void sort_trial_order(std::vector<EngineScore>& entries) {
  // A NaN score ranks after every number and before the unscored, so the order stays total.
  const auto rank = [](const EngineScore& e) {
    return !e.score ? 2 : std::isnan(*e.score) ? 1 : 0;
  };
  std::stable_sort(entries.begin(), entries.end(), [&](const EngineScore& a, const EngineScore& b) {
    const int ra = rank(a), rb = rank(b);
    if (ra != rb) return ra < rb;
    // Two NaN or two unscored entries compare as equal, which leaves them in input order under the
    // stable sort. The test of ra also keeps an empty score from being dereferenced.
    return ra == 0 && *a.score > *b.score;
  });
}

std::vector<EngineScore> rank_with_strategy(const std::vector<std::string>& paths,
                                            PickStrategy strategy) {
  if (paths.empty()) return {};
  const auto records = photo_records_from_paths(paths);
  bool earliest_copy = false;
  // An index into the input order, used below before the sort. The early return for no paths makes
  // the fallback 0 a valid index.
  const std::size_t best = best_index_for(records, strategy, &earliest_copy).value_or(0);

  std::vector<std::uint32_t> sums;
  bool any_hash = false;
  if (strategy == PickStrategy::GroupMedoid) {
    std::vector<std::optional<std::uint64_t>> hashes(paths.size());
    parallel_for_each_index(paths.size(), [&](std::size_t i) {
      if (auto h = hash::get_or_compute_dhash(paths[i])) hashes[i] = *h;
    });
    std::vector<std::uint64_t> values(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
      any_hash = any_hash || hashes[i].has_value();
      // Once one photo has a hash, a photo without one takes part as hash 0 and gets a score too.
      // Only when none has a hash do all scores stay empty.
      values[i] = hashes[i].value_or(0);
    }
    sums = medoid_distance_sums(values);
  }

  std::vector<EngineScore> out(paths.size());
  parallel_for_each_index(paths.size(), [&](std::size_t i) {
    EngineScore& e = out[i];
    e.path = paths[i];
    // Compared by index, so of two entries with the same path only one is recommended, unlike in
    // flag_best_photos.
    e.recommended = i == best;
    if (e.recommended && earliest_copy) e.reason = std::string(kEarliestCopyReason);
    switch (strategy) {
      case PickStrategy::LargestFile:
        e.score = double(records[i].size);
        break;
      case PickStrategy::GroupMedoid:
        // Negated because the trial puts higher scores first: distance sums 12, 10 and 18 become
        // -12, -10 and -18, and the photo nearest to the others leads.
        if (any_hash) e.score = -double(sums[i]);
        break;
      case PickStrategy::PreserveOriginal:
        // The list shows the plain quality score, while the pick was made with PreserveOriginal
        // itself, so the recommended photo need not come first.
        if (auto s = score_path(paths[i], PickStrategy::QualityAI)) e.score = *s;
        break;
      default:
        if (auto s = score_path(paths[i], strategy)) e.score = *s;
        break;
    }
  });
  sort_trial_order(out);
  return out;
}

std::optional<double> DbCompositeScores::composite_score(const std::string& path) {
  auto st = conn_.cached("SELECT composite_score FROM photos WHERE path = ?1");
  if (!st || !(*st)->bind(1, path)) return std::nullopt;
  if ((*st)->step() != db::StepResult::Row) return std::nullopt;
  const int type = (*st)->column_type(0);
  // SQLite would convert NULL or text such as 'high' to 0.0, which would pass for a real score, so
  // the stored type is checked before the value is read.
  if (type != SQLITE_FLOAT && type != SQLITE_INTEGER) return std::nullopt;
  return (*st)->column_double(0);
}

std::vector<EngineScore> flag_best_photos(CompositeScoreSource& scores,
                                          const std::vector<std::string>& paths) {
  std::vector<EngineScore> out(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    out[i].path = paths[i];
    out[i].score = scores.composite_score(paths[i]);
  }
  // Only a scored photo that may lead the keep plan of the scored photos is recommended.
  std::vector<std::size_t> scored;
  std::vector<std::string> scored_paths;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i].score) {
      // `scored` maps a position in the reduced list, which the plan works on, back to the
      // position in `out`.
      scored.push_back(i);
      scored_paths.push_back(paths[i]);
    }
  std::optional<std::size_t> best;  // position in `scored`
  bool earliest_copy = false;
  if (!scored.empty()) {
    const KeepPlan plan(photo_facts(photo_records_from_paths(scored_paths)), false);
    const auto may_lead = plan.may_lead();
    for (std::size_t k = 0; k < scored.size(); ++k) {
      if (!may_lead[k]) continue;
      // Later entries win ties, and a NaN on either side.
      if (!best || !(*out[scored[*best]].score > *out[scored[k]].score)) best = k;
    }
    earliest_copy = plan.earliest_copy(*best);
  }
  if (best) {
    // Marks by path rather than index, so a path passed twice is recommended in both its entries.
    const std::string best_path = out[scored[*best]].path;
    for (EngineScore& e : out)
      if (e.path == best_path) {
        e.recommended = true;
        if (earliest_copy) e.reason = std::string(kEarliestCopyReason);
      }
  }
  sort_trial_order(out);
  return out;
}

std::vector<EngineScore> flag_best_photos(db::Connection& conn,
                                          const std::vector<std::string>& paths) {
  // The source only borrows the connection and lives no longer than this call.
  DbCompositeScores scores(conn);
  return flag_best_photos(scores, paths);
}

}  // namespace zeph_core::quality
