/*
 * Builds the record of one photo from its file facts and EXIF fields. A first query gives size and
 * whole-second time; if the index holds the same pair under the path's text, the stored fields are
 * reused, otherwise the file is queried again, read, and entered in the index. The index lock is
 * held for the lookup and for the insert but not while the file is read, so parallel callers hold
 * each other up only briefly.
 */
#include "search/metadata.h"

#include <chrono>
#include <mutex>
#include <string>

#include "exif/exif.h"
#include "exif/photo_fields.h"
#include "search/file_facts.h"
#include "util/text.h"

namespace zeph_core::search {
namespace {

using Clock = std::chrono::steady_clock;

void record(std::vector<model::PhaseTiming>* profiling, const char* name, Clock::time_point since) {
  if (!profiling) return;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since).count();
  // Whole milliseconds, cut and not rounded: 1,999,999 ns is stored as 1.
  profiling->push_back(
      model::PhaseTiming{name, static_cast<std::uint64_t>(ns < 0 ? 0 : ns / 1'000'000), 1});
}

model::PhotoFile photo_of(std::string path_text, std::string extension, const delta::MetaEntry& e,
                          std::uint32_t modified_nanos) {
  model::PhotoFile p;
  p.path = std::move(path_text);
  p.size = e.size;
  p.modified_secs = e.modified_secs;
  p.modified_nanos = modified_nanos;
  p.extension = std::move(extension);
  p.captured_at = e.captured_at;
  p.gps = e.gps;
  p.iso = e.iso;
  p.shutter_secs = e.shutter_secs;
  p.fnumber = e.fnumber;
  p.width = e.width;
  p.height = e.height;
  return p;
}

delta::MetaEntry entry_from_exif(const FileFacts& facts, const exif::PhotoExif& x) {
  delta::MetaEntry e;
  e.size = facts.size;
  e.modified_secs = facts.modified_secs;
  e.captured_at = x.captured_at;
  // The reader already refuses non-finite coordinates; the shared builder checks again.
  if (x.gps) e.gps = model::make_geo_point(x.gps->lat, x.gps->lon, x.gps->alt_m);
  e.iso = x.iso;
  e.shutter_secs = x.shutter_secs;
  e.fnumber = x.fnumber;
  e.width = x.width;
  e.height = x.height;
  return e;
}

}  // namespace

std::optional<PhotoMetadata> read_photo_metadata(const std::filesystem::path& path,
                                                 std::vector<model::PhaseTiming>* profiling,
                                                 delta::SharedMetaIndex* index) {
  auto started = Clock::now();
  auto facts = query_file_facts(path);
  if (!facts) return std::nullopt;
  record(profiling, "scan.metadata", started);

  std::string path_text = util::lossy_utf8(path.native());
  std::string extension = photo_extension(path);
  // Nothing to read in an empty file, and nothing worth keeping in the index.
  if (facts->size == 0)
    return PhotoMetadata{
        photo_of(std::move(path_text), std::move(extension),
                 entry_from_exif(*facts, exif::PhotoExif{}), facts->modified_nanos),
        {}};

  if (index) {
    // The lock must outlast the building of the photo, because `it` points into the map that other
    // threads insert into.
    std::lock_guard lock(index->lock);
    const auto& entries = index->index.entries;
    if (!entries.empty()) {
      auto it = entries.find(path_text);
      if (it != entries.end() && it->second.size == facts->size &&
          it->second.modified_secs == facts->modified_secs)
        return PhotoMetadata{
            photo_of(std::move(path_text), std::move(extension), it->second, facts->modified_nanos),
            {}};
    }
  }

  auto second = Clock::now();
  // Queried again just before the read, so that the new entry pairs the EXIF fields with the size
  // and time of that moment and not of the earlier lookup.
  facts = query_file_facts(path);
  if (!facts) return std::nullopt;
  record(profiling, "scan.metadata", second);

  auto exif_started = Clock::now();
  exif::PhotoExif fields;
  // Without readable EXIF `fields` stays empty, yet the entry is still indexed, which spares an
  // unchanged file from being opened on the next scan.
  if (auto data = exif::read_exif(path)) fields = exif::photo_exif(*data);
  record(profiling, "scan.exif", exif_started);

  delta::MetaEntry entry = entry_from_exif(*facts, fields);
  // The photo and `fresh` take copies here, since the originals are moved into the index below.
  PhotoMetadata out{photo_of(path_text, std::move(extension), entry, facts->modified_nanos), entry};
  if (index) {
    std::lock_guard lock(index->lock);
    index->index.insert(std::move(path_text), std::move(entry));
  }
  return out;
}

}  // namespace zeph_core::search
