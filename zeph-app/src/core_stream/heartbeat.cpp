/*
 * Publishes a heartbeat with the ids of the running operations about once a second. Setup manages
 * the operation registry and the event state, then starts a detached thread that repeats the pass
 * forever. Nothing ends that thread, and it holds the app by reference, so the app has to outlive
 * it.
 */
#include "core_stream/heartbeat.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "log/panic.h"

namespace zeph_app::core_stream {

std::vector<std::string> running_op_ids(const ops::OpRegistry& ops) {
  std::vector<std::string> ids;
  for (auto& e : ops::ops_snapshot(ops))
    if (e.status == "running") ids.push_back(std::move(e.job_id));
  return ids;
}

void heartbeat_pass(runtime::AppHandle& app, const ops::OpRegistry& ops, CoreEventState& state) {
  // With nothing running, the heartbeat still goes out, carrying an empty list.
  emit_state_event(state, app, zeph_core::model::Heartbeat{running_op_ids(ops)});
}

void run_ops_heartbeat(runtime::AppHandle& app, ops::OpRegistry ops,
                       std::shared_ptr<CoreEventState> state) {
  for (;;) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // A pass that fails (out of memory) is skipped; the next one comes a second later.
    zeph::run_guarded([&] { heartbeat_pass(app, ops, *state); });
  }
}

bool start_ops_heartbeat(runtime::AppHandle& app, ops::OpRegistry ops,
                         std::shared_ptr<CoreEventState> state) {
  try {
    std::thread([&app, ops = std::move(ops), state = std::move(state)]() mutable {
      zeph::detail::ensure_thread_signal_stack();
      run_ops_heartbeat(app, std::move(ops), std::move(state));
    }).detach();
    return true;
  } catch (const std::system_error&) {
    // std::thread throws this when the system can't start a thread; the caller gets false and no
    // heartbeats follow.
    return false;
  }
}

bool setup_ops_and_events(runtime::AppHandle& app) {
  app.manage(std::make_shared<ops::OpRegistry>());
  app.manage(std::make_shared<CoreEventState>());
  // Both states have to be managed before this line, which looks them up again and dereferences
  // the registry.
  return start_ops_heartbeat(app, *app.state<ops::OpRegistry>(), app.state<CoreEventState>());
}

}  // namespace zeph_app::core_stream
