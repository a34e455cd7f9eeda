// The constant description of the application that the shell is started with: who it is,
// its one window, its page and the bridge script.
#pragma once

#include <string>

#include "page_assets/table.h"

namespace zeph_app::shell {

struct WindowConfig {
  std::string label;
  std::string url;  // the page the window opens
  std::string title;
  int width = 0;  // logical pixels
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool centred = true;
  bool system_frame = false;  // false: no system title bar; the page draws its own
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders
  std::string executable_name;
  std::string description;
  WindowConfig main_window;
  page_assets::AssetTable assets;  // the page, served on its own origin
  page_assets::AssetTable icons;   // "/icon.png": the window icon, when present
  std::string bridge_script;       // injected into every document of our own page
};

// The application's context around the given page and icon tables.
AppContext build_app_context(page_assets::AssetTable assets, page_assets::AssetTable icons);

}  // namespace zeph_app::shell
