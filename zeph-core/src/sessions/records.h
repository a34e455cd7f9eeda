// The reply records of the session commands: a stored session's summary and one loaded session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/codec.h"
#include "model/scan_output.h"

namespace zeph_core::sessions {

// Member order matters beyond the JSON: the aggregate can be filled by position, and the four
// unsigned counts share a type, so swapping two of them would shift values without a compile
// error.
struct ScanSessionMeta {
  std::string id;
  std::string folder;
  std::uint64_t file_count = 0;
  std::uint64_t group_count = 0;
  std::uint64_t reclaimable_bytes = 0;
  std::uint64_t skipped = 0;
  std::int64_t created_ts = 0;

  friend bool operator==(const ScanSessionMeta&, const ScanSessionMeta&) = default;
};

struct ScanSessionData {
  ScanSessionMeta meta;
  model::ScanOutput output;
  // The store can replace keeps and removed later without rewriting output; both lists are empty
  // right after a scan is saved.
  std::vector<std::vector<std::uint64_t>> keeps;
  std::vector<std::string> removed;

  friend bool operator==(const ScanSessionData&, const ScanSessionData&) = default;
};

constexpr auto json_record(json::Tag<ScanSessionMeta>) {
  using M = ScanSessionMeta;
  // The 7 matches the number of members listed, and the order of the list is the order of the keys
  // in the JSON text.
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

}  // namespace zeph_core::sessions
