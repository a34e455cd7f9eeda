// The asset tables compiled into the program. Each is defined by a source that asset_pack generates
// at build time.
#pragma once

#include "page_assets/table.h"

namespace zeph_app::page_assets {

// The built page (ui/dist, or the built-in fallback page until the page project exists).
extern const AssetTable kPageAssets;
// The application icon, "/icon.png", drawn when the program is built.
extern const AssetTable kIconAssets;

}  // namespace zeph_app::page_assets
