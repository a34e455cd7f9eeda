/*
 * Keeps pictures in memory by key within a byte budget and drops them through three queues in a
 * fixed order. The map owns the pictures, while the queues hold keys with place numbers; a queue
 * item counts only while its number equals the entry's, so outdated items may stay until
 * drop_oldest passes over them. One mutex guards map, queues and byte count. The path functions at
 * the end build a cache key and use the process-wide store.
 */
#include "decode/held_pictures.h"

#include <algorithm>

#include "cache/key.h"
#include "decode/jpeg_fast.h"

namespace zeph_core::decode {
namespace {

std::uint64_t held_bytes(const HeldPicture& p) {
  return (p.raster ? static_cast<std::uint64_t>(p.raster->width) * p.raster->height : 0) +
         (p.grey ? p.grey->u8.size() : 0) + HeldPictures::kEntryOverhead;
}

}  // namespace

void HeldPictures::hold(const std::string& key, HeldPicture picture, bool dear) {
  if (!picture.raster && !picture.grey) return;
  const std::uint64_t added = held_bytes(picture);
  if (added > budget_) return;
  std::lock_guard lock(mu_);
  // Copied, not moved, because the replacing branch still needs picture. That branch ignores dear:
  // the entry keeps its first setting and place.
  auto [it, fresh] = entries_.try_emplace(key, Entry{picture, dear, false, places_});
  if (fresh) {
    queue_of(it->second).emplace_back(key, places_++);
  } else {
    bytes_ -= std::min(bytes_, held_bytes(it->second.picture));
    it->second.picture = std::move(picture);
  }
  bytes_ += added;
  // The picture just added may itself leave, as a cheap one does when the others are dear.
  while (bytes_ > budget_ && drop_oldest()) {
  }
}

void HeldPictures::keep_longer(const std::string& key) {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(key);
  if (it == entries_.end() || it->second.longer) return;
  it->second.longer = true;
  // The new number outdates the item left in the former queue.
  it->second.queued = places_;
  longer_.emplace_back(key, places_++);
}

// The caller must hold mu_.
bool HeldPictures::drop_oldest() {
  for (Queue* queue : {&cheap_, &dear_, &longer_})
    while (!queue->empty()) {
      const auto [key, place] = std::move(queue->front());
      queue->pop_front();
      const auto gone = entries_.find(key);
      if (gone == entries_.end() || gone->second.queued != place) continue;  // moved on
      bytes_ -= std::min(bytes_, held_bytes(gone->second.picture));
      entries_.erase(gone);
      return true;
    }
  return false;
}

std::optional<HeldPicture> HeldPictures::find(const std::string& key) const {
  std::lock_guard lock(mu_);
  const auto it = entries_.find(key);
  if (it == entries_.end()) return std::nullopt;
  return it->second.picture;
}

std::pair<std::uint64_t, std::uint64_t> HeldPictures::usage() const {
  std::lock_guard lock(mu_);
  return {entries_.size(), bytes_};
}

void HeldPictures::clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  cheap_.clear();
  dear_.clear();
  longer_.clear();
  bytes_ = 0;
}

bool dear_to_decode(const std::filesystem::path& path) {
  return !is_jpeg_extension(path);
}

HeldPictures& held_pictures() {
  static HeldPictures store(kHeldPicturesBudget);
  return store;
}

std::optional<HeldPicture> held_picture(const std::filesystem::path& path) {
  return held_pictures().find(cache::cache_key("file", path, 0));
}

void keep_held_longer(const std::filesystem::path& path) {
  held_pictures().keep_longer(cache::cache_key("file", path, 0));
}

}  // namespace zeph_core::decode
