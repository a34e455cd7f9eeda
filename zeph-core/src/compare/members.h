// A group's members as indices into the scan's photos: the photos they name and the order of
// largest file first.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "model/photo.h"

namespace zeph_core::compare {

// Copies of the photos at the given indices, in index-list order; every index must be
// below photos.size().
std::vector<model::PhotoFile> clone_photos_by_index(std::span<const model::PhotoFile> photos,
                                                    const std::vector<std::uint64_t>& indices);

// Stable: larger size first, equal sizes keep their order.
void sort_members_by_size(std::vector<std::uint64_t>& members,
                          std::span<const model::PhotoFile> photos);
// One step of that order: moves the last member left past every member whose photo is
// strictly smaller.
void insert_member_by_size(std::vector<std::uint64_t>& members,
                           std::span<const model::PhotoFile> photos);

}  // namespace zeph_core::compare
