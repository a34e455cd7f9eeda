/*
 * Runs posted jobs one at a time on a thread started by the first post. The jobs, the flags and
 * both condition variables sit in a shared State under one mutex: post adds a job and wakes the
 * thread, run takes it, works unlocked and then reports idle, and flush waits for that report. The
 * destructor sets stopping, after which post refuses and run returns.
 */
#include "telemetry/send_queue.h"

#include <pthread.h>

#include "log/panic.h"

namespace zeph_core::telemetry {

SendQueue::SendQueue(std::size_t capacity, std::string thread_name)
    : capacity_(capacity), thread_name_(std::move(thread_name)) {}

SendQueue::~SendQueue() {
  std::thread thread;
  {
    std::lock_guard lock(state_->mu);
    state_->stopping = true;
    state_->jobs.clear();
    // Moved out under the lock because post uses thread_ too, but joined after the lock is
    // released, since run needs it to see stopping.
    thread = std::move(thread_);
  }
  state_->work_cv.notify_all();
  state_->idle_cv.notify_all();
  if (!thread.joinable()) return;
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();  // destroyed by its own job: the loop ends once that job returns
  } else {
    thread.join();
  }
}

bool SendQueue::post(std::function<void()> job) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopping || state_->jobs.size() >= capacity_) return false;
    state_->jobs.push_back(std::move(job));
    // The thread gets copies of the state pointer and the name, not this, so it can outlast the
    // queue.
    if (!thread_.joinable())
      thread_ = std::thread([state = state_, name = thread_name_] { run(state, name); });
  }
  state_->work_cv.notify_one();
  return true;
}

bool SendQueue::flush(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mu);
  return state_->idle_cv.wait_for(
      lock, timeout, [&] { return state_->stopping || (state_->jobs.empty() && !state_->busy); });
}

void SendQueue::run(const std::shared_ptr<State>& state, const std::string& thread_name) {
  ::pthread_setname_np(::pthread_self(), thread_name.c_str());
  std::unique_lock lock(state->mu);
  for (;;) {
    state->work_cv.wait(lock, [&] { return state->stopping || !state->jobs.empty(); });
    if (state->stopping) return;
    std::function<void()> job = std::move(state->jobs.front());
    state->jobs.pop_front();
    // Without this flag flush would see an empty queue and return while the popped job still runs.
    state->busy = true;
    lock.unlock();
    zeph::run_guarded(job);  // a failing send ends only that send
    job = nullptr;           // what the job holds is released off the lock
    lock.lock();
    state->busy = false;
    if (state->jobs.empty()) state->idle_cv.notify_all();
  }
}

}  // namespace zeph_core::telemetry
