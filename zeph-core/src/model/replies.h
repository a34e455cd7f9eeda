// The records that command replies carry (besides settings, photos, groups, scan results and
// events). They are written only, in the compact form: json::to_json(record), or
// json::append_json(buffer, record); a list reply is the array of the records.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/pick_strategy.h"
#include "json/codec.h"
#include "model/scan_output.h"

namespace zeph_core::model {

// Reply of delete_to_trash.
struct DeleteResult {
  std::uint64_t deleted = 0;        // files moved to the trash
  std::vector<std::string> failed;  // paths whose move failed, in request order, as sent

  friend bool operator==(const DeleteResult&, const DeleteResult&) = default;
};

// One file of an earlier move, as list_action_history shows it.
struct ActionHistoryEntry {
  std::string moved_ts;  // the move batch's stamp in UTC, "YYYYMMDD-HHMMSS"
  std::string path;      // where the file was before the move
  // Absent while the file is in the trash; "restored" once it was put back, "missing" when an
  // interrupted delete found it gone from its place but not in the trash. Written only when set.
  std::optional<std::string> status = std::nullopt;

  friend bool operator==(const ActionHistoryEntry&, const ActionHistoryEntry&) = default;
};

struct CacheInfo {
  std::string cache_dir;
  std::uint64_t total_bytes = 0;
  std::string db_path;
  std::uint64_t db_bytes = 0;
  std::uint64_t hash_algo_version = 4;
  // Our databases that were found damaged and set aside ("<name>.damaged-…"), kept so that
  // what they held can still be recovered.
  std::vector<std::string> damaged_files;

  friend bool operator==(const CacheInfo&, const CacheInfo&) = default;
};

struct CacheStats {
  std::uint64_t hashes = 0;
  std::uint64_t phashes = 0;
  std::uint64_t scores = 0;
  std::uint64_t blakes = 0;
  std::uint64_t db_size = 0;
  std::uint64_t wal_size = 0;
  std::uint64_t leftover_bins = 0;
  std::uint64_t meta_index_size = 0;
  std::uint64_t decode_cache_entries = 0;
  std::uint64_t decode_cache_bytes = 0;
  std::uint64_t scan_session_bytes = 0;

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

struct ScanCostEstimate {
  std::uint64_t total_files = 0;
  std::uint64_t cached_files = 0;
  std::string mode = "cold";  // "cold", "partial" or "warm"

  friend bool operator==(const ScanCostEstimate&, const ScanCostEstimate&) = default;
};

// A failed check leaves everything but `current` empty or false.
struct UpdateInfo {
  std::string current;
  std::optional<std::string> latest;
  std::optional<std::string> url;
  std::optional<std::string> notes_url;
  bool update_available = false;
  bool managed_externally = false;

  friend bool operator==(const UpdateInfo&, const UpdateInfo&) = default;
};

struct ScanSessionMeta {
  std::string id;
  std::string folder;
  std::uint64_t file_count = 0;
  std::uint64_t group_count = 0;
  std::uint64_t reclaimable_bytes = 0;
  std::uint64_t skipped = 0;
  std::int64_t created_ts = 0;  // Unix seconds

  friend bool operator==(const ScanSessionMeta&, const ScanSessionMeta&) = default;
};

struct ScanSessionData {
  ScanSessionMeta meta;
  ScanOutput output;  // written exactly as serialize_scan_output writes it
  std::vector<std::vector<std::uint64_t>> keeps;
  std::vector<std::string> removed;

  friend bool operator==(const ScanSessionData&, const ScanSessionData&) = default;
};

struct KeepDecisionHit {
  std::string path;
  bool keep = false;

  friend bool operator==(const KeepDecisionHit&, const KeepDecisionHit&) = default;
};

// With no server running every member is empty, 0, false or null.
struct TransferInfo {
  std::string url;
  std::string token;
  std::uint16_t port = 0;
  std::string inbox;
  bool running = false;
  std::optional<std::string> qr;

  friend bool operator==(const TransferInfo&, const TransferInfo&) = default;
};

// One row of the keep-strategy catalogue.
struct BestEngine {
  std::string id;
  std::string name;
  std::string desc;
  config::PickStrategy strategy = config::PickStrategy::LargestFile;
  bool is_default = false;  // written as "default"

  friend bool operator==(const BestEngine&, const BestEngine&) = default;
};

// The eight rows list_best_engines replies with, in their fixed order.
std::vector<BestEngine> best_engine_catalogue();

// One photo of a keep-strategy trial; a non-finite score is written as null. `reason`: why
// the recommended photo was picked, where a rule rather than its score decided (the key is
// written only then).
struct EngineScore {
  std::string path;
  std::optional<double> score;
  bool recommended = false;
  std::optional<std::string> reason = std::nullopt;

  friend bool operator==(const EngineScore&, const EngineScore&) = default;
};

// ---- field tables -------------------------------------------------------------------------

constexpr auto json_record(json::Tag<DeleteResult>) {
  return json::record<DeleteResult>("DeleteResult", 2,
                                    json::required("deleted", &DeleteResult::deleted),
                                    json::required("failed", &DeleteResult::failed));
}

constexpr auto json_record(json::Tag<ActionHistoryEntry>) {
  return json::record<ActionHistoryEntry>("ActionHistoryEntry", 2,
                                          json::required("moved_ts", &ActionHistoryEntry::moved_ts),
                                          json::required("path", &ActionHistoryEntry::path),
                                          json::omittable("status", &ActionHistoryEntry::status));
}

constexpr auto json_record(json::Tag<CacheInfo>) {
  using C = CacheInfo;
  return json::record<C>("CacheInfo", 6, json::required("cache_dir", &C::cache_dir),
                         json::required("total_bytes", &C::total_bytes),
                         json::required("db_path", &C::db_path),
                         json::required("db_bytes", &C::db_bytes),
                         json::required("hash_algo_version", &C::hash_algo_version),
                         json::required("damaged_files", &C::damaged_files));
}

constexpr auto json_record(json::Tag<CacheStats>) {
  using C = CacheStats;
  return json::record<C>(
      "CacheStats", 11, json::required("hashes", &C::hashes),
      json::required("phashes", &C::phashes), json::required("scores", &C::scores),
      json::required("blakes", &C::blakes), json::required("db_size", &C::db_size),
      json::required("wal_size", &C::wal_size), json::required("leftover_bins", &C::leftover_bins),
      json::required("meta_index_size", &C::meta_index_size),
      json::required("decode_cache_entries", &C::decode_cache_entries),
      json::required("decode_cache_bytes", &C::decode_cache_bytes),
      json::required("scan_session_bytes", &C::scan_session_bytes));
}

constexpr auto json_record(json::Tag<ScanCostEstimate>) {
  using S = ScanCostEstimate;
  return json::record<S>("ScanCostEstimate", 3, json::required("total_files", &S::total_files),
                         json::required("cached_files", &S::cached_files),
                         json::required("mode", &S::mode));
}

constexpr auto json_record(json::Tag<UpdateInfo>) {
  using U = UpdateInfo;
  return json::record<U>("UpdateInfo", 6, json::required("current", &U::current),
                         json::optional("latest", &U::latest), json::optional("url", &U::url),
                         json::optional("notes_url", &U::notes_url),
                         json::required("update_available", &U::update_available),
                         json::required("managed_externally", &U::managed_externally));
}

constexpr auto json_record(json::Tag<ScanSessionMeta>) {
  using M = ScanSessionMeta;
  return json::record<M>(
      "ScanSessionMeta", 7, json::required("id", &M::id), json::required("folder", &M::folder),
      json::required("file_count", &M::file_count), json::required("group_count", &M::group_count),
      json::required("reclaimable_bytes", &M::reclaimable_bytes),
      json::required("skipped", &M::skipped), json::required("created_ts", &M::created_ts));
}

constexpr auto json_record(json::Tag<ScanSessionData>) {
  using D = ScanSessionData;
  return json::record<D>("ScanSessionData", 4, json::required("meta", &D::meta),
                         json::required("output", &D::output), json::required("keeps", &D::keeps),
                         json::required("removed", &D::removed));
}

constexpr auto json_record(json::Tag<KeepDecisionHit>) {
  return json::record<KeepDecisionHit>("KeepDecisionHit", 2,
                                       json::required("path", &KeepDecisionHit::path),
                                       json::required("keep", &KeepDecisionHit::keep));
}

constexpr auto json_record(json::Tag<TransferInfo>) {
  using T = TransferInfo;
  return json::record<T>("TransferInfo", 6, json::required("url", &T::url),
                         json::required("token", &T::token), json::required("port", &T::port),
                         json::required("inbox", &T::inbox), json::required("running", &T::running),
                         json::optional("qr", &T::qr));
}

constexpr auto json_record(json::Tag<BestEngine>) {
  using B = BestEngine;
  return json::record<B>("BestEngine", 5, json::required("id", &B::id),
                         json::required("name", &B::name), json::required("desc", &B::desc),
                         json::required("strategy", &B::strategy),
                         json::required("default", &B::is_default));
}

constexpr auto json_record(json::Tag<EngineScore>) {
  using E = EngineScore;
  return json::record<E>(
      "EngineScore", 3, json::required("path", &E::path), json::optional("score", &E::score),
      json::required("recommended", &E::recommended), json::omittable("reason", &E::reason));
}

}  // namespace zeph_core::model
