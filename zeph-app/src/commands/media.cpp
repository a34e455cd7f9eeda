#include "commands/media.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zeph_app::commands {
namespace {

// The decode runs on the thumbnail pool; a failed blocking task answers the description
// alone (JoinRule::description_only()).
void load_thumbnail_body(AsyncCall call, [[maybe_unused]] std::string path,
                         [[maybe_unused]] std::uint32_t max_px) {
  not_built(std::move(call));
}

void load_full_image_body(AsyncCall call, [[maybe_unused]] std::string path) {
  not_built(std::move(call));
}

// The one async command without a hop: the picker runs on the runtime task.
void pick_folder_body(AsyncCall call, [[maybe_unused]] std::optional<std::string> start) {
  not_built(std::move(call));
}

}  // namespace

void register_media_commands(CommandTable& t) {
  t.add_async("load_thumbnail", kInjectApp, args<Text, U32>("path", "maxPx"), &load_thumbnail_body);
  t.add_async("load_full_image", kNoInject, args<Text>("path"), &load_full_image_body);
  t.add_async("pick_folder", kNoInject, args<Optional<Text>>("start"), &pick_folder_body);
}

}  // namespace zeph_app::commands
