// The hop of a command task to the blocking pool, continuation style: the work runs on a
// pool thread, and its outcome comes back as a new task on the async runtime. Nothing ever
// waits for the pool on a runtime thread.
//
//   spawn_blocking(pool, runtime, [path] { return decode(path); },
//                  [](std::expected<Image, JoinError> outcome) { ... });  // on the runtime
//
// A panic (or any exception) in the work first passes through the process's panic hook (its
// ERROR line and crash record) and then arrives as a JoinError of kind Panicked; work dropped
// by a shutdown arrives as Cancelled. The continuation runs exactly once either way.
#pragma once

#include <expected>
#include <type_traits>
#include <utility>
#include <variant>

#include "log/panic.h"
#include "runtime/async_runtime.h"
#include "runtime/blocking_pool.h"

namespace zeph_app::runtime {

// The result type of a piece of work; void work gives std::monostate.
template <typename Work>
using WorkResult = std::conditional_t<std::is_void_v<std::invoke_result_t<Work&>>, std::monostate,
                                      std::invoke_result_t<Work&>>;

template <typename Work, typename Done>
std::uint64_t spawn_blocking(BlockingPool& pool, AsyncRuntime& runtime, Work work, Done done) {
  using R = WorkResult<Work>;
  using Outcome = std::expected<R, JoinError>;
  return pool.submit([&runtime, work = std::move(work), done = std::move(done)](
                         std::uint64_t task_id, bool cancelled) mutable {
    Outcome outcome = [&]() -> Outcome {
      if (cancelled) return std::unexpected(JoinError{task_id, JoinError::Kind::Cancelled, {}});
      auto caught = zeph::catch_panic([&]() -> R {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
          work();
          return R{};
        } else {
          return work();
        }
      });
      if (!caught)
        return std::unexpected(
            JoinError{task_id, JoinError::Kind::Panicked, std::move(caught.error().text)});
      return std::move(*caught);
    }();
    runtime.post([done = std::move(done), outcome = std::move(outcome)]() mutable {
      done(std::move(outcome));
    });
  });
}

}  // namespace zeph_app::runtime
