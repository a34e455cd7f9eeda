// The media commands: thumbnails and full-size previews as data URLs when the image schemes
// miss, and the folder picker. Log target zeph_app::commands::media.
#pragma once

#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <utility>

#include "commands/table.h"
#include "log/panic.h"
#include "thumb_protocol/pool.h"

namespace zeph_app::commands {

void register_media_commands(CommandTable& table);

// The desktop's folder picker as pick_folder uses it. The shell implements it and registers
// it as a managed state; without one, pick_folder answers null.
class FolderPicker {
 public:
  // The chosen folder, or none (cancelled, closed, or no usable choice).
  using Picked = std::move_only_function<void(std::optional<std::string> folder)>;
  virtual ~FolderPicker() = default;
  // Opens a picker (at `start` when that names an existing folder) and returns at once;
  // `done` runs once when the picker closes, on any thread.
  virtual void pick(std::optional<std::string> start, Picked done) = 0;
};

// Runs `job` on the thumbnail pool, the calling thread waiting for it. A panic of the job
// comes back here as a panic (already reported where it happened), so the blocking task that
// called fails like any panicking task; so does a pool that cannot be built.
template <typename Job>
auto run_on_thumb_pool(Job job, std::source_location where = std::source_location::current()) {
  auto pool = thumb_protocol::build_thumb_pool();
  if (!pool) zeph::panic(std::move(pool).error(), where);
  auto done = (*pool)->run_and_wait(std::move(job));
  if (!done) throw zeph::Panic(std::move(done).error(), zeph::location_text(where));
  return std::move(*done);
}

}  // namespace zeph_app::commands
