// Keep strategies: the per-photo score of each, the catalogue the page lists, and the
// strategy trials that re-rank a set of photos with another strategy.
#pragma once

#include <array>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/engine_catalogue.h"
#include "config/pick_strategy.h"
#include "db/sqlite.h"
#include "quality/metrics.h"

namespace zeph_core::quality {

using config::PickStrategy;

using config::EngineInfo;
// The keep-strategy catalogue, shared with the reply that lists it.
inline constexpr const auto& ENGINE_CATALOGUE = config::kEngineCatalogue;

// The catalogue row whose id equals the text byte for byte, or nothing.
const EngineInfo* find_engine_info(std::string_view id) noexcept;

// The photo's score for a per-photo strategy (higher is better), from the hash cache or
// computed from its analysis image and stored there. Fails for the two group-level
// strategies and with the analysis decode's text when the image cannot be decoded.
std::expected<double, std::string> score_path(const std::string& path, PickStrategy strategy);

// The QualityAI score of the image plus 1000 when the file's EXIF carries DateTimeOriginal
// and min(megapixels, 100) when it carries both pixel dimensions as integers.
double preserve_original_score(const std::string& path, Pixels pixels, std::uint32_t width,
                               std::uint32_t height);

// One photo of a strategy trial. `reason`: on a recommended photo kept as the earliest of
// several copies of its capture, the pick's reason ("original: earliest copy").
struct EngineScore {
  std::string path;
  std::optional<double> score;
  bool recommended = false;
  std::optional<std::string> reason = std::nullopt;

  friend bool operator==(const EngineScore&, const EngineScore&) = default;
};

// Ranks the photos with any strategy but QualityAI: one entry per path, the photo the
// strategy would keep recommended (best_index_for: the keep plan first, from each file's size,
// times and header), scored entries first (highest first, ties in input order).
std::vector<EngineScore> rank_with_strategy(const std::vector<std::string>& paths,
                                            PickStrategy strategy);

// Where the QualityAI trial reads the composite scores the last scan stored.
class CompositeScoreSource {
 public:
  virtual ~CompositeScoreSource() = default;
  // The stored score of the path; nothing without a row, for a NULL or non-number, or on
  // any read error.
  virtual std::optional<double> composite_score(const std::string& path) = 0;
};

// The composite scores in the results database's photos table.
class DbCompositeScores final : public CompositeScoreSource {
 public:
  explicit DbCompositeScores(db::Connection& conn) : conn_(conn) {}
  std::optional<double> composite_score(const std::string& path) override;

 private:
  db::Connection& conn_;
};

// The QualityAI trial: the stored composite scores, the photo with the highest recommended
// among the scored photos that may lead their keep plan (the last of equal highest; every
// entry of that path), then the trial order.
std::vector<EngineScore> flag_best_photos(CompositeScoreSource& scores,
                                          const std::vector<std::string>& paths);
std::vector<EngineScore> flag_best_photos(db::Connection& conn,
                                          const std::vector<std::string>& paths);

// Stable: scored entries before unscored, a higher score ahead, equal scores in input order.
void sort_trial_order(std::vector<EngineScore>& entries);

}  // namespace zeph_core::quality
