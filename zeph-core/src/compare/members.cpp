/*
 * Copies the photos that a list of indices names, and orders such lists by file size without
 * touching the photos themselves.
 */
#include "compare/members.h"

#include <algorithm>

namespace zeph_core::compare {

std::vector<model::PhotoFile> clone_photos_by_index(std::span<const model::PhotoFile> photos,
                                                    const std::vector<std::uint64_t>& indices) {
  std::vector<model::PhotoFile> out;
  out.reserve(indices.size());
  for (auto i : indices) out.push_back(photos[i]);
  return out;
}

void sort_members_by_size(std::vector<std::uint64_t>& members,
                          std::span<const model::PhotoFile> photos) {
  std::stable_sort(members.begin(), members.end(), [&](std::uint64_t a, std::uint64_t b) {
    return photos[a].size > photos[b].size;
  });
}

void insert_member_by_size(std::vector<std::uint64_t>& members,
                           std::span<const model::PhotoFile> photos) {
  if (members.empty()) return;
  const std::uint64_t last = members.back();
  std::size_t at = members.size() - 1;
  // Members before the last must already be in size order, because the shift ends at the first
  // photo that is not smaller. Stopping at equal sizes puts the newcomer behind them, as the
  // stable sort does.
  for (; at > 0 && photos[members[at - 1]].size < photos[last].size; --at)
    members[at] = members[at - 1];
  members[at] = last;
}

}  // namespace zeph_core::compare
