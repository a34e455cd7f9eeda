// The heartbeat: once a second, a `heartbeat` event listing the job ids of the running
// operations, most recently changed first (sent also when none runs), so the page can tell a
// silent engine from a busy one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core_stream/stream.h"
#include "ops/registry.h"
#include "runtime/app.h"

namespace zeph_app::core_stream {

// The job ids of the running operations in snapshot order.
std::vector<std::string> running_op_ids(const ops::OpRegistry& ops);

// One pass: snapshot, running ids, one heartbeat event through `state`'s counter.
void heartbeat_pass(runtime::AppHandle& app, const ops::OpRegistry& ops, CoreEventState& state);

// The heartbeat thread's body: sleeps one second (counted from the end of the previous
// pass), then runs a pass; forever.
[[noreturn]] void run_ops_heartbeat(runtime::AppHandle& app, ops::OpRegistry ops,
                                    std::shared_ptr<CoreEventState> state);

// Starts run_ops_heartbeat on a detached thread; the app must live until the process ends.
// False when the thread cannot be created.
bool start_ops_heartbeat(runtime::AppHandle& app, ops::OpRegistry ops,
                         std::shared_ptr<CoreEventState> state);

// Set-up's share of operations and events: registers an OpRegistry and a CoreEventState
// (a value registered before wins and is used) and starts the heartbeat over the registered
// ones. False when the heartbeat thread cannot start. The app must live until the process
// ends.
bool setup_ops_and_events(runtime::AppHandle& app);

}  // namespace zeph_app::core_stream
