// The thumbnail pool: a few named threads that make previews for the page's commands, so no
// more are made at once than it has threads.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "log/panic.h"

namespace zeph_app::thumb_protocol {

// clamp(processors, 2, 6); 4 when the count is unknown (0 or absent).
std::size_t thumb_pool_size(std::optional<unsigned> processors) noexcept;

class ThumbPool {
 public:
  // Starts `threads` workers named "zeph-thumb-0", "zeph-thumb-1", ...
  explicit ThumbPool(std::size_t threads);
  ~ThumbPool();
  ThumbPool(const ThumbPool&) = delete;
  ThumbPool& operator=(const ThumbPool&) = delete;

  std::size_t size() const noexcept { return workers_.size(); }

  // Runs f on a worker and waits for its result. A panic or exception inside f becomes an
  // error text (the worker lives on).
  template <typename F>
  auto run_and_wait(F&& f) -> std::expected<std::invoke_result_t<F&>, std::string> {
    using R = std::invoke_result_t<F&>;
    std::promise<std::expected<R, std::string>> promise;
    auto result = promise.get_future();
    submit([&f, &promise] {
      auto outcome = zeph::catch_panic(f);
      if (outcome) {
        if constexpr (std::is_void_v<R>)
          promise.set_value({});
        else
          promise.set_value(std::move(*outcome));
      } else {
        promise.set_value(std::unexpected(outcome.error().text.value_or("thumb task panicked")));
      }
    });
    return result.get();
  }

  // Runs f(0) .. f(count - 1) on the workers, side by side, and waits for all of them; the
  // results in index order. A panic or exception inside one call becomes its error text.
  template <typename F>
  auto run_each(std::size_t count, F f)
      -> std::vector<std::expected<std::invoke_result_t<F&, std::size_t>, std::string>> {
    using R = std::invoke_result_t<F&, std::size_t>;
    static_assert(!std::is_void_v<R>, "run_each collects results");
    std::vector<std::expected<R, std::string>> results(
        count, std::unexpected(std::string("thumb task panicked")));
    std::latch done(static_cast<std::ptrdiff_t>(count));
    for (std::size_t i = 0; i < count; ++i)
      submit([&f, &results, &done, i] {
        auto outcome = zeph::catch_panic([&] { return f(i); });
        if (outcome) {
          results[i] = std::move(*outcome);
        } else {
          results[i] = std::unexpected(outcome.error().text.value_or("thumb task panicked"));
        }
        done.count_down();
      });
    done.wait();
    return results;
  }

 private:
  void submit(std::function<void()> task);
  void work();

  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// The process's pool, built on first use with thumb_pool_size of the processor count.
// Error: "thumb pool build failed: " and the reason.
std::expected<ThumbPool*, std::string> build_thumb_pool();

}  // namespace zeph_app::thumb_protocol
