/*
 * Gathers the constants and tables the shell starts with into one AppContext, taking the version
 * and identifier from zeph_core and the page and icon tables from the caller.
 */
#include "shell/app_context.h"

#include "data_dir/xdg.h"
#include "shell/bridge_script.h"
#include "shell/page_policy.h"
#include "version.h"

namespace zeph_app::shell {

AppContext build_app_context(page_assets::AssetTable assets, page_assets::AssetTable icons) {
  AppContext ctx;
  ctx.product_name = "Tidewright";
  ctx.version = std::string(zeph_core::version());
  ctx.identifier = std::string(zeph_core::data_dir::kAppIdentifier);
  ctx.executable_name = "Tidewright";
  ctx.description = "Tidewright 桌面應用（C++、GTK、WebKitGTK、Vue）";
  ctx.main_window = WindowConfig{
      .label = std::string(kMainWindowLabel),
      .url = std::string(kEntryUrl),
      .title = "Tidewright — Duplicate and similar photo finder",
      .width = 1100,
      .height = 720,
      .min_width = 600,
      .min_height = 480,
      .centred = true,
      .system_frame = false,
  };
  ctx.assets = assets;
  ctx.icons = icons;
  // Has to follow the assignment of ctx.version: before it the string is empty, and the page would
  // read an empty window.__zeph.version.
  ctx.bridge_script = bridge_script(ctx.version);
  return ctx;
}

}  // namespace zeph_app::shell
