// The async runtime: a fixed set of threads (one per processor) that run the command tasks'
// own steps: reading arguments, action lines, analytics, replies. Nothing that waits for
// files, databases or the network runs here; such work hops to the blocking pool, whose
// completion comes back as a new task (see hop.h), so no runtime thread ever waits for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace zeph_app::runtime {

class AsyncRuntime {
 public:
  using Task = std::move_only_function<void()>;

  // `threads` workers named "zeph-rt-0", ...; 0 means one per processor.
  explicit AsyncRuntime(std::size_t threads = 0);
  // shutdown(), then joins the workers.
  ~AsyncRuntime();
  AsyncRuntime(const AsyncRuntime&) = delete;
  AsyncRuntime& operator=(const AsyncRuntime&) = delete;

  // Queues a task (first in, first out); never blocks. A task's panic ends only that task.
  // After shutdown the task runs at once on the calling thread.
  void post(Task task);

  // Lets the workers finish every queued task (and those queued meanwhile), then stop.
  void shutdown();

  std::size_t threads() const noexcept { return workers_.size(); }
  // Whether the caller is one of this runtime's workers.
  bool on_worker() const noexcept;

 private:
  void work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace zeph_app::runtime
