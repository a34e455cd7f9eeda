// What a command body works with.
//
// Sync bodies (main thread) take a SyncCall& and their arguments and return their result,
// which the dispatcher answers (answer.h):
//
//   std::expected<void, std::string> open_external_body(SyncCall& call, std::string url);
//
// Async bodies run as a task on the async runtime, after their arguments were read there.
// They take the AsyncCall by value and answer through it exactly once, usually by a hop:
//
//   void export_scan_report_body(AsyncCall call, std::string folder, Groups::Type groups,
//                                IndexLists::Type keep_sets) {
//     ZLOG_INFO("action: export_scan_report ({} groups, folder={})", groups.size(), folder);
//     const std::size_t count = groups.size();
//     call.hop([folder = std::move(folder), groups = std::move(groups), keeps = ...] {
//                return write_report(folder, groups, keeps);   // on the blocking pool
//              },
//              [count](AsyncCall call, std::expected<std::string, std::string> path) {
//                if (path) call.app().analytics().capture_event("export_report",
//                                                               {{"groups",
//                                                               std::to_string(count)}});
//                call.answer(std::move(path));                  // back on the runtime
//              });
//   }
//
// hop(work) answers the work's result itself; hop(work, then) hands it to `then` on the
// runtime. The JoinRule says what a failed blocking task answers (default: "blocking task
// failed: {}"). hop, answer and reject take the call's reply over: use the call no further.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "commands/answer.h"
#include "commands/args.h"
#include "commands/reply.h"
#include "ops/registry.h"
#include "runtime/app.h"
#include "runtime/hop.h"
#include "runtime/transfer_service.h"

namespace zeph_app::commands {

// The injected values of a call.
class CallContext {
 public:
  CallContext(runtime::AppHandle& app, std::string name, std::string window)
      : app_(&app), name_(std::move(name)), window_(std::move(window)) {}

  runtime::AppHandle& app() const noexcept { return *app_; }
  // The command's name as in the table.
  std::string_view name() const noexcept { return name_; }
  // The label of the window the call came from.
  const std::string& window() const noexcept { return window_; }

  // The managed OpRegistry; only for commands that inject `ops`.
  ops::OpRegistry& ops() const { return *ops_; }
  // The managed TransferService; only for commands that inject `state`.
  runtime::TransferService& transfer() const { return *transfer_; }

 private:
  friend class CommandTable;
  runtime::AppHandle* app_;
  std::string name_;
  std::string window_;
  std::shared_ptr<ops::OpRegistry> ops_;
  std::shared_ptr<runtime::TransferService> transfer_;
};

class SyncCall : public CallContext {
 public:
  using CallContext::CallContext;
};

// What a blocking task that did not complete answers.
class JoinRule {
 public:
  // "blocking task failed: {}" with the runtime's description.
  static JoinRule common() { return prefixed("blocking task failed: "); }
  // The prefix and the description ("scan task failed: ", "delete task failed: ", ...).
  static JoinRule prefixed(std::string prefix) {
    JoinRule r;
    r.prefix_ = std::move(prefix);
    return r;
  }
  // The description alone (the image commands).
  static JoinRule description_only() { return prefixed(""); }
  // A fixed success answer instead of an error (the empty estimate, the no-update answer).
  template <typename T>
  static JoinRule answer(const T& value) {
    JoinRule r;
    r.fallback_ = reply_json(value);
    return r;
  }

  void apply(ReplyHandle& reply, const runtime::JoinError& error) const {
    if (fallback_) {
      reply.resolve(*fallback_);
    } else {
      reply.reject(prefix_ + error.description());
    }
  }

 private:
  std::string prefix_;
  std::optional<std::string> fallback_;
};

class AsyncCall : public CallContext {
 public:
  AsyncCall(CallContext context, ReplyHandle reply)
      : CallContext(std::move(context)), reply_(std::move(reply)) {}
  AsyncCall(AsyncCall&&) noexcept = default;
  AsyncCall& operator=(AsyncCall&&) noexcept = default;

  // Answers with a result (answer.h).
  template <typename R>
  void answer(R&& result) {
    answer_with(reply_, std::forward<R>(result));
  }
  void reject(std::string error_text, ErrorKind kind = ErrorKind::None) {
    reply_.reject(std::move(error_text), kind);
  }
  // Sends the first parts of a success value's JSON text; answer(JsonText{...}) sends the rest.
  void answer_part(std::string json_part) { reply_.resolve_part(std::move(json_part)); }

  // Runs `work` on the blocking pool and answers its result on the runtime.
  template <typename Work>
  void hop(Work work, JoinRule join = JoinRule::common()) {
    hop(
        std::move(work), [](AsyncCall call, auto result) { call.answer(std::move(result)); },
        std::move(join));
  }

  // Runs `work` on the blocking pool, then `then(AsyncCall, result)` on the runtime, which
  // answers.
  template <typename Work, typename Then>
  void hop(Work work, Then then, JoinRule join = JoinRule::common()) {
    runtime::AppHandle& app = this->app();
    runtime::spawn_blocking(app.blocking(), app.runtime(), std::move(work),
                            [call = std::move(*this), then = std::move(then),
                             join = std::move(join)](auto&& outcome) mutable {
                              if (!outcome) {
                                join.apply(call.reply_, outcome.error());
                                return;
                              }
                              then(std::move(call), std::move(*outcome));
                            });
  }

 private:
  ReplyHandle reply_;
};

}  // namespace zeph_app::commands
