/*
 * Runs a function on a joinable pthread with a chosen stack size and blocks until it ends. The job
 * lives on the caller's stack; the join keeps it valid for the thread and makes the outcome ready
 * to read.
 */
#include "shell/own_stack_thread.h"

#include <pthread.h>

#include "log/panic.h"

namespace zeph_app::shell {
namespace {

struct Job {
  const std::function<void()>* work;
  OwnStackOutcome outcome;
};

void* thread_main(void* arg) {
  auto* job = static_cast<Job*>(arg);
  zeph::detail::ensure_thread_signal_stack();
  auto result = zeph::catch_panic([&] { (*job->work)(); });
  if (!result) {
    job->outcome.kind = OwnStackOutcome::Kind::Panicked;
    job->outcome.panic_text = std::move(result.error().text);
  }
  return nullptr;
}

}  // namespace

OwnStackOutcome run_on_own_stack(std::size_t stack_bytes, const std::function<void()>& work) {
  Job job{&work, {}};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return {OwnStackOutcome::Kind::ThreadFailed, {}};
  pthread_t thread;
  // Setting the size fails for a stack below the system minimum; && then skips pthread_create, and
  // there is no thread to join.
  const bool started = pthread_attr_setstacksize(&attr, stack_bytes) == 0 &&
                       pthread_create(&thread, &attr, thread_main, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return {OwnStackOutcome::Kind::ThreadFailed, {}};
  pthread_join(thread, nullptr);
  return job.outcome;
}

}  // namespace zeph_app::shell
