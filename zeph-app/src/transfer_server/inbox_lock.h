// Who may clear an inbox of part files. Every running server, and every upload of it that is
// still being received after a stop, holds a shared lock on the inbox folder itself (no file is
// added to the inbox); clearing
// needs the exclusive lock, so it never takes the part file of a live server, whether of this
// process or of another one started on the same inbox.
#pragma once

#include <filesystem>
#include <functional>

#include "platform/fd.h"

namespace zeph_app::transfer_server {

// Runs `clear` only when no other holder of the inbox is alive, then holds the inbox shared;
// the lock lasts as long as the answer. When the folder cannot be opened, `clear` does not
// run (nothing tells which part files are still being received) and the answer holds nothing.
platform::Fd hold_inbox(const std::filesystem::path& inbox, const std::function<void()>& clear);

}  // namespace zeph_app::transfer_server
