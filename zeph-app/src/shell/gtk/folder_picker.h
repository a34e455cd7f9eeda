// The folder picker: the desktop's folder chooser (GtkFileChooserNative in select-folder
// mode), with no owner window, so the main window stays usable while it is open.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "commands/media.h"

namespace zeph_app::shell {

// The chosen folder's path, or none (cancelled, closed, or a path that is not UTF-8 text).
using FolderPicked = std::function<void(std::optional<std::string> folder)>;

// Opens one picker per call and returns at once; callable from any thread (the dialog itself
// runs on the main loop). `done` runs on the main thread when the picker closes. The picker
// opens at `start` when that names an existing folder (see picker_start.h).
void pick_folder(std::optional<std::string> start, FolderPicked done);

// The picker as the pick_folder command reaches it.
class GtkFolderPicker final : public commands::FolderPicker {
 public:
  void pick(std::optional<std::string> start, Picked done) override;
};

}  // namespace zeph_app::shell
