#include "cache/estimate.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "cache/db.h"
#include "cache/key.h"
#include "cache/stats.h"
#include "config/config.h"
#include "search/extension_filter.h"

namespace zeph_core::cache {

namespace fs = std::filesystem;

ScanCostEstimate estimate_cache_warmth(std::string_view folder) {
  if (!cache_dir()) return {0, 0, "cold"};
  // The user's own filters do not apply: the estimate speaks of the default photo types.
  const std::vector<std::string> extensions = config::default_supported_extensions();

  std::uint64_t total = 0, lookups = 0, cached = 0;
  std::vector<fs::path> stack{fs::path(folder)};
  bool capped = false;
  while (!stack.empty() && !capped) {
    const fs::path dir = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      // Types come from the listing; a link is never followed into a folder.
      if (!entry.is_symlink(type_ec) && !type_ec && entry.is_directory(type_ec) && !type_ec) {
        stack.push_back(entry.path());
        continue;
      }
      if (type_ec) continue;
      if (!search::has_supported_extension(extensions, entry.path())) continue;
      if (++total > ESTIMATE_LOOKUP_CAP) {
        capped = true;
        break;
      }
      ++lookups;
      // A scan takes a row stored before pictures were turned by their orientation over at
      // little cost for the many photos that need no turning.
      if (cache_has_dhash(cache_key("file", entry.path(), HASH_ALGO_VERSION)) ||
          cache_has_dhash(cache_key("file", entry.path(), UNTURNED_HASH_ALGO_VERSION)))
        ++cached;
    }
  }
  if (total == 0) return {0, 0, "cold"};
  const double share =
      lookups == 0 ? 0.0 : static_cast<double>(cached) / static_cast<double>(lookups);
  const char* mode = lookups == 0 || share <= 0.1 ? "cold" : share >= 0.9 ? "warm" : "partial";
  return {total, cached, mode};
}

}  // namespace zeph_core::cache
