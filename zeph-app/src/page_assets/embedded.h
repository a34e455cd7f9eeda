// The asset tables compiled into programs: the page of the product and the fixture page of
// the asset tests. Each is defined by a source that asset_pack generates at build time.
#pragma once

#include "page_assets/table.h"

namespace zeph_app::page_assets {

// The built page (ui/dist, or the built-in fallback page until the page project exists).
extern const AssetTable kPageAssets;

}  // namespace zeph_app::page_assets
