// The blocking pool: the threads that run the commands' work on files, databases, decoders
// and the network. It grows on demand up to a cap (further work queues), and a thread that
// stays idle for the idle time-out retires.
//
// Every piece of work is one task with a number (from 1). A task that panics, or that is
// dropped because the pool shuts down, still completes: its job learns why (JoinError).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zeph_app::runtime {

// Why a blocking task gave no result.
struct JoinError {
  enum class Kind : std::uint8_t { Panicked, Cancelled };
  std::uint64_t task_id = 0;
  Kind kind = Kind::Panicked;
  std::optional<std::string> message;  // the panic's text, when it carried one

  // "task {} panicked with message {}" (the message quoted and escaped), "task {} panicked",
  // or "task {} was cancelled".
  std::string description() const;

  friend bool operator==(const JoinError&, const JoinError&) = default;
};

class BlockingPool {
 public:
  struct Options {
    std::size_t max_threads = 64;
    std::chrono::milliseconds idle_timeout{10'000};
  };
  // A job runs once: with `cancelled` false on a pool thread, or with true on the thread
  // that shuts the pool down (or submits after that), instead of running.
  using Job = std::move_only_function<void(std::uint64_t task_id, bool cancelled)>;

  BlockingPool();
  explicit BlockingPool(Options options);
  // shutdown(), then waits for the running jobs.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Queues the job, starting a thread when none is idle and the cap allows; returns the task
  // number. Never blocks on running work.
  std::uint64_t submit(Job job);

  // Cancels the queued jobs, lets the running ones finish and waits for them; later submits
  // are cancelled at once.
  void shutdown();

  // Live threads and the idle ones among them.
  std::size_t threads() const;
  std::size_t idle_threads() const;

 private:
  struct Shared;
  struct Queued {
    std::uint64_t id;
    Job job;
  };
  static void work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace zeph_app::runtime
