#include "model/photo.h"

#include <cmath>

#include <fmt/format.h>

namespace zeph_core::model {

std::optional<GeoPoint> make_geo_point(double lat, double lon,
                                       std::optional<double> alt_m) noexcept {
  if (!std::isfinite(lat) || !std::isfinite(lon)) return std::nullopt;
  if (alt_m && !std::isfinite(*alt_m)) alt_m.reset();
  return GeoPoint{lat, lon, alt_m};
}

std::string pick_reason(double sharpness, double exposure) {
  // Fixed-point formatting of the percentage: a tie rounds to even, like the sharpness digit.
  return fmt::format("AI 綜合：銳利度 {:.1f} · 曝光 {:.0f}%", sharpness, 100.0 * exposure);
}

BestPickDetails make_best_pick_details(double sharpness, double exposure) {
  if (!std::isfinite(sharpness)) sharpness = 0;
  if (!std::isfinite(exposure)) exposure = 0;
  BestPickDetails d;
  d.strategy = "quality_ai";
  d.score = sharpness * (0.6 * exposure + 0.4);
  // Finite inputs of extreme magnitude could still overflow the product.
  if (!std::isfinite(d.score)) d.score = 0;
  d.sharpness = sharpness;
  d.exposure = exposure;
  d.reason = pick_reason(sharpness, exposure);
  d.face_count = 0;
  d.face_confidence = 0.0;
  return d;
}

std::expected<std::vector<SimilarityGroup>, std::string> groups_from_value(
    const json::Value& value) {
  return json::from_value<std::vector<SimilarityGroup>>(value);
}

}  // namespace zeph_core::model
