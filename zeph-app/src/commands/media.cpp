#include "commands/media.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "data_dir/data_dir.h"
#include "log/facade.h"
#include "preview/load.h"

namespace zeph_app::commands {
namespace {

constexpr std::string_view kLogTarget = "zeph_app::commands::media";

using DataUrl = std::expected<std::string, std::string>;

// The preview is made on the thumbnail pool; the warning names the size the page asked for,
// not its size class. A failed blocking task answers its description alone.
void load_thumbnail_body(AsyncCall call, std::string path, std::uint32_t max_px) {
  std::filesystem::path thumbs = zeph_core::data_dir::thumbs_dir();
  std::string shown = path;
  call.hop(
      [path = std::move(path), max_px, thumbs = std::move(thumbs)] {
        return run_on_thumb_pool(
            [&] { return zeph_core::preview::thumbnail_data_url(path, max_px, thumbs); });
      },
      [shown = std::move(shown), max_px](AsyncCall call, DataUrl url) {
        if (!url)
          ZLOG_WARN("thumbnail fallback decode failed: {} max={}: {}", shown, max_px, url.error());
        call.answer(std::move(url));
      },
      JoinRule::description_only());
}

void load_full_image_body(AsyncCall call, std::string path) {
  std::filesystem::path thumbs = zeph_core::data_dir::thumbs_dir();
  std::string shown = path;
  call.hop(
      [path = std::move(path), thumbs = std::move(thumbs)] {
        return run_on_thumb_pool(
            [&] { return zeph_core::preview::full_image_data_url(path, thumbs); });
      },
      [shown = std::move(shown)](AsyncCall call, DataUrl url) {
        if (!url) ZLOG_WARN("full image fallback decode failed: {}: {}", shown, url.error());
        call.answer(std::move(url));
      },
      JoinRule::description_only());
}

// The one async command without a hop: the picker opens from the task and answers when it
// closes, while no runtime thread waits for it. Never an error of its own: null instead.
void pick_folder_body(AsyncCall call, std::optional<std::string> start) {
  auto picker = call.app().state<FolderPicker>();
  if (!picker) {
    call.answer(std::optional<std::string>());
    return;
  }
  picker->pick(std::move(start),
               [call = std::move(call)](std::optional<std::string> folder) mutable {
                 call.answer(std::move(folder));
               });
}

}  // namespace

void register_media_commands(CommandTable& t) {
  t.add_async("load_thumbnail", kInjectApp, args<Path, U32>("path", "maxPx"), &load_thumbnail_body);
  t.add_async("load_full_image", kNoInject, args<Path>("path"), &load_full_image_body);
  t.add_async("pick_folder", kNoInject, args<Optional<Path>>("start"), &pick_folder_body);
}

}  // namespace zeph_app::commands
