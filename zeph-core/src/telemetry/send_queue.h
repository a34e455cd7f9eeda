// One background thread that runs posted jobs in order, with a bounded number waiting: the
// outbound clients send through it so that no capture waits for the network.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace zeph_core::telemetry {

class SendQueue {
 public:
  // `thread_name` fits Linux's 15 bytes. The thread starts with the first post.
  SendQueue(std::size_t capacity, std::string thread_name);
  // Lets the running job finish, drops the waiting ones and joins the thread.
  ~SendQueue();
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;

  // Queues the job; false (the job dropped) when `capacity` jobs are waiting already.
  bool post(std::function<void()> job);

  // Waits until every job posted so far has run, at most `timeout`; true when they have.
  bool flush(std::chrono::milliseconds timeout);

 private:
  // Shared with the thread, which may outlive the queue when a job destroys it.
  struct State {
    std::mutex mu;
    std::condition_variable work_cv;
    std::condition_variable idle_cv;
    std::deque<std::function<void()>> jobs;
    bool busy = false;
    bool stopping = false;
  };
  static void run(const std::shared_ptr<State>& state, const std::string& thread_name);

  const std::size_t capacity_;
  const std::string thread_name_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::thread thread_;  // guarded by state_->mu
};

}  // namespace zeph_core::telemetry
