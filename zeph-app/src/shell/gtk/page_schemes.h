// The custom URI schemes of the web view: the page on zeph://localhost/ from the asset table,
// and the two image schemes answered by the image request handler.
#pragma once

#include <webkit2/webkit2.h>

#include "page_assets/table.h"

namespace zeph_app::shell {

inline constexpr const char* kPageScheme = "zeph";
inline constexpr const char* kThumbScheme = "zeph-thumb";
inline constexpr const char* kFullScheme = "zeph-full";

// Registers the three schemes on the context, each as secure and CORS-enabled. The table must
// outlive the context.
void register_page_schemes(WebKitWebContext* context, const page_assets::AssetTable* assets);

}  // namespace zeph_app::shell
