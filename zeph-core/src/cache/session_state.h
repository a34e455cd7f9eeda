// The installed cache session and its process-wide slot (internal to the hash cache).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "cache/session_map.h"
#include "cache/values.h"
#include "sync/poison_mutex.h"

namespace zeph_core::cache {

inline constexpr std::uint64_t PRELOAD_MAX_ROWS = 200000;
// A write-back also runs whenever this many entries have turned dirty since the last one,
// which bounds the rows a crash loses and keeps dirty entries from crowding a map.
inline constexpr std::uint64_t DIRTY_CHECKPOINT_ROWS = 50000;

struct ScoreKey {
  std::string key;
  std::string strategy;
  friend bool operator==(const ScoreKey&, const ScoreKey&) = default;
};

struct ScoreKeyHash {
  std::size_t operator()(const ScoreKey& k) const noexcept {
    std::size_t h = std::hash<std::string>{}(k.key);
    return h ^ (std::hash<std::string>{}(k.strategy) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
};

struct CacheSession {
  SessionMap<std::string, std::int64_t> hashes;
  SessionMap<std::string, std::int64_t> phashes;
  SessionMap<ScoreKey, double, ScoreKeyHash> scores;
  SessionMap<std::string, std::string> blakes;
  SessionMap<std::string, AvgColors> avg_colors;
  SessionMap<std::string, PixelSize> pixel_sizes;
  SessionMap<std::string, PictureSignature> signatures;
  SessionMap<std::string, std::int64_t> picture_pairs;
  std::uint64_t dirty_count = 0;  // entries whose dirty flag is set, over all maps
};

using SessionSlot = sync::PoisonMutex<std::optional<CacheSession>>;
SessionSlot& session_slot();

// Writes the dirty entries in one transaction; on success they turn clean. The caller holds
// the slot.
void flush_cache_session(CacheSession& session);

}  // namespace zeph_core::cache
