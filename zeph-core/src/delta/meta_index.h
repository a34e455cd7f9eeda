// The metadata index: per photo file (keyed by its path text), the metadata a scan took
// from it, guarded by the file's size and modification time. Stored as one compact JSON
// object in cache/meta_index.json.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "json/codec.h"
#include "model/photo.h"

namespace zeph_core::delta {

struct MetaEntry {
  std::uint64_t size = 0;
  std::int64_t modified_secs = 0;
  std::optional<std::string> captured_at;
  std::optional<model::GeoPoint> gps;
  std::optional<std::uint32_t> iso;
  std::optional<double> shutter_secs;
  std::optional<double> fnumber;
  std::optional<std::uint32_t> width;
  std::optional<std::uint32_t> height;
  bool operator==(const MetaEntry&) const = default;
};

constexpr auto json_record(json::Tag<MetaEntry>) {
  return json::record<MetaEntry>(
      "MetaEntry", 2, json::required("size", &MetaEntry::size),
      json::required("modified_secs", &MetaEntry::modified_secs),
      json::optional("captured_at", &MetaEntry::captured_at),
      json::optional("gps", &MetaEntry::gps), json::optional("iso", &MetaEntry::iso),
      json::optional("shutter_secs", &MetaEntry::shutter_secs),
      json::optional("fnumber", &MetaEntry::fnumber), json::optional("width", &MetaEntry::width),
      json::optional("height", &MetaEntry::height));
}

struct MetaIndex {
  std::unordered_map<std::string, MetaEntry> entries;
  // An entry was inserted since the index was loaded or last saved.
  bool dirty = false;

  // Inserts or replaces the entry under `path_text` and marks the index dirty.
  void insert(std::string path_text, MetaEntry entry) {
    entries.insert_or_assign(std::move(path_text), std::move(entry));
    dirty = true;
  }
};

// The index shared by the metadata workers of one scan: the lock guards map and flag.
struct SharedMetaIndex {
  std::mutex lock;
  MetaIndex index;
};

// Above this many entries a save empties the index.
inline constexpr std::size_t kMetaIndexCap = 1'000'000;

// The index stored at meta_index_path(); an empty index when the file is missing,
// unreadable (DEBUG) or damaged (one WARN). Never fails.
MetaIndex load_meta_index();
// Writes the index to meta_index_path() when it is dirty, through a temporary file and a
// rename; clears `dirty` only after the rename succeeded. Never fails.
void save_meta_index(MetaIndex& index);

// The same with the file named explicitly (and, for tests, another cap).
MetaIndex load_meta_index_from(const std::filesystem::path& file);
void save_meta_index_to(MetaIndex& index, const std::filesystem::path& file,
                        std::size_t cap = kMetaIndexCap);

}  // namespace zeph_core::delta
