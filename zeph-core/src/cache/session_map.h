// One map of the cache session: values by key, each clean (as in the database) or dirty
// (stored during the session and not yet written back), with a count of clean entries so that
// cutting back a map without clean entries costs nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <utility>

namespace zeph_core::cache {

// A map holding more entries than this after an insert is cut back towards the target.
inline constexpr std::size_t SESSION_MAP_CAP = 250000;
inline constexpr std::size_t SESSION_MAP_TARGET = 187500;

template <typename Key, typename Value, typename Hash = std::hash<Key>>
class SessionMap {
 public:
  struct Entry {
    Value value;
    bool dirty;
  };

  const Value* find(const Key& key) const {
    auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second.value;
  }
  bool contains(const Key& key) const { return map_.contains(key); }

  // A value stored by the session's user. True when the entry turned dirty (it was absent or
  // clean); an entry already dirty is counted once.
  bool put_dirty(Key key, Value value) {
    // Nothing is moved from unless the entry is inserted.
    auto [it, inserted] = map_.try_emplace(std::move(key), std::move(value), true);
    if (inserted) return true;
    it->second.value = std::move(value);
    if (it->second.dirty) return false;
    it->second.dirty = true;
    --clean_;
    return true;
  }

  // A value as the database holds it: new keys are clean, an existing key keeps its flag.
  void insert_clean(Key key, Value value) {
    auto [it, inserted] = map_.try_emplace(std::move(key), std::move(value), false);
    if (inserted)
      ++clean_;
    else
      it->second.value = std::move(value);
  }

  // Removes clean entries while the map is over the cap, down to the target where enough are
  // clean; dirty entries stay. Returns the number removed.
  std::size_t evict_clean_entries() {
    if (map_.size() <= SESSION_MAP_CAP || clean_ == 0) return 0;
    std::size_t wanted = map_.size() - SESSION_MAP_TARGET;
    if (wanted > clean_) wanted = clean_;
    std::size_t removed = 0;
    for (auto it = map_.begin(); it != map_.end() && removed < wanted;) {
      if (it->second.dirty) {
        ++it;
        continue;
      }
      it = map_.erase(it);
      ++removed;
    }
    clean_ -= removed;
    return removed;
  }

  // After a committed write-back: every entry is as the database holds it.
  void mark_all_clean() {
    if (clean_ == map_.size()) return;
    for (auto& [key, entry] : map_) entry.dirty = false;
    clean_ = map_.size();
  }

  template <typename F>
  void for_each_dirty(F&& f) const {
    for (const auto& [key, entry] : map_)
      if (entry.dirty) f(key, entry.value);
  }

  void clear_and_release() {
    std::unordered_map<Key, Entry, Hash>().swap(map_);
    clean_ = 0;
  }
  void reserve(std::size_t n) { map_.reserve(n); }

  std::size_t size() const noexcept { return map_.size(); }
  std::size_t clean_count() const noexcept { return clean_; }
  std::size_t dirty_count() const noexcept { return map_.size() - clean_; }
  bool empty() const noexcept { return map_.empty(); }

 private:
  std::unordered_map<Key, Entry, Hash> map_;
  std::size_t clean_ = 0;
};

// Logs a cut at DEBUG (the session's target).
void log_eviction(std::size_t removed);

// Cuts back the map that has just received an insert, logging what it removed.
template <typename Map>
void evict_clean_entries(Map& map) {
  if (std::size_t removed = map.evict_clean_entries(); removed > 0) log_eviction(removed);
}

}  // namespace zeph_core::cache
