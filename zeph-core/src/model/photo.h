// The photo and group records that carry a scan's photos and groups through the whole
// system: replies, the scan_groups event, stored sessions, the metadata index and the groups
// the page sends back. One JSON form for all of them, driven by the field tables below:
//
//   json::append_json(buffer, photo);                  // compact writer
//   json::from_json<SimilarityGroup>(stored_text);     // text reader, with positions
//   groups_from_value(argument);                       // value reader, no positions
//
// Producers build GPS points with make_geo_point and pick details with
// make_best_pick_details: a non-finite float in a required field would be written as null
// and could never be read back, which would make stored sessions and the index unreadable.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "json/codec.h"

namespace zeph_core::model {

struct GeoPoint {
  double lat = 0;
  double lon = 0;
  std::optional<double> alt_m;

  friend bool operator==(const GeoPoint&, const GeoPoint&) = default;
};

struct PhotoFile {
  std::string path;
  std::uint64_t size = 0;
  std::int64_t modified_secs = 0;
  std::string extension;
  std::optional<std::string> captured_at;
  std::optional<GeoPoint> gps;
  std::optional<std::string> blake3;
  std::optional<std::uint32_t> iso;
  std::optional<double> shutter_secs;
  std::optional<double> fnumber;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  std::optional<float> tech_score;
  std::optional<float> aesthetic_score;
  std::optional<float> composite_score;
  bool recommended = false;
  std::optional<std::uint64_t> cluster_id;
  // The fraction of the modification second in nanoseconds, as the walk read it. Not one of the
  // record's fields: no JSON form, session, results row or index entry holds it, so a record
  // read back has 0. Only the keep order of the scan that read it looks at it, to tell which of
  // two copies written within one second came first.
  std::uint32_t modified_nanos = 0;

  friend bool operator==(const PhotoFile&, const PhotoFile&) = default;
};

struct BurstInfo {
  std::uint64_t photo_count = 0;
  std::uint64_t span_secs = 0;
  std::uint64_t avg_gap_secs = 0;

  friend bool operator==(const BurstInfo&, const BurstInfo&) = default;
};

struct BestPickDetails {
  std::string strategy;
  double score = 0;
  double sharpness = 0;
  double exposure = 0;
  std::string reason;
  std::uint64_t face_count = 0;
  double face_confidence = 0;

  friend bool operator==(const BestPickDetails&, const BestPickDetails&) = default;
};

struct SimilarityGroup {
  std::vector<PhotoFile> photos;
  std::uint64_t reclaimable_bytes = 0;
  std::optional<BurstInfo> burst;
  bool auto_marked = false;
  std::optional<std::string> geo_place;
  std::optional<BestPickDetails> best_details;
  std::optional<std::uint64_t> cluster_id;
  std::string algo;

  friend bool operator==(const SimilarityGroup&, const SimilarityGroup&) = default;
};

// ---- field tables (declared order = key order on output) ----------------------------------

constexpr auto json_record(json::Tag<GeoPoint>) {
  return json::record<GeoPoint>("GeoPoint", 3, json::required("lat", &GeoPoint::lat),
                                json::required("lon", &GeoPoint::lon),
                                json::optional("alt_m", &GeoPoint::alt_m));
}

constexpr auto json_record(json::Tag<PhotoFile>) {
  using P = PhotoFile;
  return json::record<P>(
      "PhotoFile", 6, json::required("path", &P::path), json::required("size", &P::size),
      json::required("modified_secs", &P::modified_secs),
      json::required("extension", &P::extension), json::optional("captured_at", &P::captured_at),
      json::optional("gps", &P::gps), json::optional("blake3", &P::blake3),
      json::optional("iso", &P::iso), json::optional("shutter_secs", &P::shutter_secs),
      json::optional("fnumber", &P::fnumber), json::optional("width", &P::width),
      json::optional("height", &P::height), json::optional("tech_score", &P::tech_score),
      json::optional("aesthetic_score", &P::aesthetic_score),
      json::optional("composite_score", &P::composite_score),
      json::defaulted("recommended", &P::recommended),
      json::optional("cluster_id", &P::cluster_id));
}

constexpr auto json_record(json::Tag<BurstInfo>) {
  return json::record<BurstInfo>("BurstInfo", 3,
                                 json::required("photo_count", &BurstInfo::photo_count),
                                 json::required("span_secs", &BurstInfo::span_secs),
                                 json::required("avg_gap_secs", &BurstInfo::avg_gap_secs));
}

constexpr auto json_record(json::Tag<BestPickDetails>) {
  using B = BestPickDetails;
  return json::record<B>(
      "BestPickDetails", 7, json::required("strategy", &B::strategy),
      json::required("score", &B::score), json::required("sharpness", &B::sharpness),
      json::required("exposure", &B::exposure), json::required("reason", &B::reason),
      json::required("face_count", &B::face_count),
      json::required("face_confidence", &B::face_confidence));
}

constexpr auto json_record(json::Tag<SimilarityGroup>) {
  using G = SimilarityGroup;
  return json::record<G>(
      "SimilarityGroup", 4, json::required("photos", &G::photos),
      json::required("reclaimable_bytes", &G::reclaimable_bytes),
      json::optional("burst", &G::burst), json::required("auto_marked", &G::auto_marked),
      json::optional("geo_place", &G::geo_place), json::optional("best_details", &G::best_details),
      json::optional("cluster_id", &G::cluster_id), json::defaulted("algo", &G::algo));
}

// ---- producers ----------------------------------------------------------------------------

// The GPS point of a photo; nothing when the latitude or the longitude is not finite. A
// non-finite altitude is left absent.
std::optional<GeoPoint> make_geo_point(double lat, double lon,
                                       std::optional<double> alt_m = std::nullopt) noexcept;

// "AI 綜合：銳利度 3.2 · 曝光 95%": sharpness with one decimal, exposure as a whole percentage.
std::string pick_reason(double sharpness, double exposure);

// The details of a quality_ai pick: score = sharpness × (0.6 × exposure + 0.4), the reason
// text and no faces. A non-finite sharpness or exposure counts as 0, so every float is
// finite.
BestPickDetails make_best_pick_details(double sharpness, double exposure);

// ---- readers ------------------------------------------------------------------------------

// The groups of a command argument (already parsed: no positions, a repeated key has been
// reduced to its last value); keys the records do not declare are skipped at every depth.
std::expected<std::vector<SimilarityGroup>, std::string> groups_from_value(
    const json::Value& value);

}  // namespace zeph_core::model
