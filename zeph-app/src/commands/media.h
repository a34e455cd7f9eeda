// The media commands: thumbnails and full-size previews as data URLs when the image schemes
// miss, and the folder picker. Log target zeph_app::commands::media.
#pragma once

#include "commands/table.h"

namespace zeph_app::commands {

void register_media_commands(CommandTable& table);

}  // namespace zeph_app::commands
