// Stand-in until the SQLite hash cache lands: a process-wide in-memory map keyed by
// kind, path, size, modification time and strategy.
#include "cache/session.h"

#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <tuple>

namespace zeph_core::cache {
namespace {

using Key = std::tuple<int, std::string, std::uintmax_t, std::int64_t, std::string>;

std::mutex g_mu;
std::map<Key, CacheValue>& store() {
  static std::map<Key, CacheValue> m;
  return m;
}

bool matches(CacheKind kind, const CacheValue& v) {
  switch (kind) {
    case CacheKind::DHash:
    case CacheKind::PHash:
      return std::holds_alternative<std::int64_t>(v);
    case CacheKind::AvgColors:
      return std::holds_alternative<AvgColors>(v);
    case CacheKind::Score:
      return std::holds_alternative<double>(v);
    case CacheKind::Blake3:
      return std::holds_alternative<std::string>(v);
  }
  return false;
}

Key make_key(CacheKind kind, const std::filesystem::path& path,
             std::optional<std::string_view> strategy) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) size = 0;
  auto mtime = std::filesystem::last_write_time(path, ec);
  std::int64_t t = ec ? 0 : mtime.time_since_epoch().count();
  return {static_cast<int>(kind), path.string(), size, t,
          kind == CacheKind::Score ? std::string(strategy.value_or("")) : std::string()};
}

}  // namespace

std::optional<CacheValue> cache_get(CacheKind kind, const std::filesystem::path& path,
                                    std::optional<std::string_view> strategy) {
  auto key = make_key(kind, path, strategy);
  std::lock_guard lock(g_mu);
  auto it = store().find(key);
  if (it == store().end()) return std::nullopt;
  return it->second;
}

void cache_put(CacheKind kind, const std::filesystem::path& path,
               std::optional<std::string_view> strategy, const CacheValue& value) {
  if (!matches(kind, value)) return;
  auto key = make_key(kind, path, strategy);
  std::lock_guard lock(g_mu);
  store()[key] = value;
}

}  // namespace zeph_core::cache
