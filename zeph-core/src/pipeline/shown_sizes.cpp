/*
 * Looks up the pixel size of each grouped photo in parallel and writes it into the photo itself.
 */
#include "pipeline/shown_sizes.h"

#include "quality/fidelity.h"
#include "quality/parallel.h"

namespace zeph_core::pipeline {

void set_shown_sizes(std::vector<model::SimilarityGroup>& groups) {
  // Points into the groups' own photo lists, which must not grow or shrink meanwhile.
  std::vector<model::PhotoFile*> members;
  for (auto& g : groups)
    for (auto& p : g.photos) members.push_back(&p);
  quality::parallel_for_each_index(members.size(), [&](std::size_t i) {
    model::PhotoFile& p = *members[i];
    const cache::PixelSize size = quality::cached_pixel_size(p.path);
    // An unknown size leaves the photo's earlier width and height standing.
    if (!size.known()) return;
    p.width = size.width;
    p.height = size.height;
  });
}

}  // namespace zeph_core::pipeline
