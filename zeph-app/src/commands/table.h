// The command table: every command the page can call, with its kind, its injected states,
// its arguments (keys in reading order and their kinds) and its body. It agrees with
// commands.json, the one description of the commands that the page's client reads too (a
// test checks both against each other).
//
// A command family registers its commands in its own file (commands/<family>.cpp):
//
//   void register_scan_commands(CommandTable& t) {
//     t.add_sync("cancel_scan", kNoInject, args<>(), &cancel_scan_body);
//     t.add_async("scan_folder", kInjectApp, args<Text, Optional<Text>>("folder", "configJson"),
//                 &scan_folder_body);
//   }
//
// A sync body is `R body(SyncCall&, Ks::Type...)` and runs inside dispatch_command on the
// main thread; its result R is the reply (answer.h). An async body is
// `void body(AsyncCall, Ks::Type...)`: the dispatcher starts a task on the async runtime and
// returns; the task looks up the injected states, reads the arguments and calls the body,
// which answers through the AsyncCall (call.h). Argument errors and missing states reject the
// call before the body runs.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "commands/args.h"
#include "commands/call.h"
#include "commands/reply.h"
#include "log/panic.h"
#include "runtime/app.h"

namespace zeph_app::commands {

enum class CommandKind : std::uint8_t { Sync, Async };

// Injected values (not read from the payload; a payload member of the same name is ignored).
enum Inject : std::uint8_t {
  kNoInject = 0,
  kInjectApp = 1,    // `app`: the application handle (always available)
  kInjectOps = 2,    // `ops`: the managed OpRegistry
  kInjectState = 4,  // `state`: the managed TransferService
};

struct ArgInfo {
  std::string_view key;
  std::string_view kind;  // the notation of commands.json ("text", "u16", "[[u64]]", ...)
  bool optional = false;
  bool path = false;  // names files or folders: a NUL byte in one is refused
};

// One call as the dispatcher hands it to its command.
struct Invocation {
  runtime::AppHandle* app = nullptr;
  Payload payload;
  std::string window;
  ReplyHandle reply;
};

class CommandTable {
 public:
  struct Entry {
    std::string name;
    CommandKind kind = CommandKind::Sync;
    std::uint8_t inject = kNoInject;
    std::vector<ArgInfo> args;
    // Runs the call (sync: to its reply; async: starts its task).
    std::function<void(Invocation&&)> run;
    // Reads the arguments as the command does and writes them back as one JSON array, or
    // gives the rejection text (tests and diagnostics).
    std::function<std::expected<std::string, std::string>(Payload&)> read_args_json;
  };

  template <typename Body, typename... Ks>
  void add_sync(std::string_view name, std::uint8_t inject, Params<Ks...> params, Body body);
  template <typename Body, typename... Ks>
  void add_async(std::string_view name, std::uint8_t inject, Params<Ks...> params, Body body);

  // The entry of exactly this name (byte for byte), or null.
  const Entry* find(std::string_view name) const;
  // In registration order.
  std::span<const Entry> entries() const noexcept { return entries_; }

 private:
  template <typename... Ks>
  Entry& add(std::string_view name, CommandKind kind, std::uint8_t inject,
             const Params<Ks...>& params);
  // Looks up the injected states into the context; false after rejecting the call.
  static bool inject_states(CallContext& call, std::uint8_t inject, ReplyHandle& reply);
  // The injected states, then the arguments; none after rejecting the call.
  template <typename... Ks>
  static std::optional<std::tuple<typename Ks::Type...>> take_inputs(CallContext& call,
                                                                     std::uint8_t inject,
                                                                     Payload& payload,
                                                                     const Params<Ks...>& params,
                                                                     ReplyHandle& reply);

  std::vector<Entry> entries_;
  std::unordered_map<std::string, std::size_t> index_;
};

// ---- templates ------------------------------------------------------------------------------

template <typename... Ks>
CommandTable::Entry& CommandTable::add(std::string_view name, CommandKind kind, std::uint8_t inject,
                                       const Params<Ks...>& params) {
  ZEPH_ASSERT(!index_.contains(std::string(name)), "command {} registered twice", name);
  Entry e;
  e.name = std::string(name);
  e.kind = kind;
  e.inject = inject;
  std::size_t i = 0;
  ((e.args.push_back(ArgInfo{params.keys[i++], Ks::kName, Ks::kOptional, Ks::kPath})), ...);
  e.read_args_json = [name = e.name,
                      params](Payload& payload) -> std::expected<std::string, std::string> {
    auto values = read_args<Ks...>(payload, name, params);
    if (!values) return std::unexpected(std::move(values).error());
    std::string out;
    json::Writer w(out);
    w.begin_array();
    std::apply([&](const auto&... v) { (json::write(w, v), ...); }, *values);
    w.end_array();
    return out;
  };
  index_.emplace(e.name, entries_.size());
  entries_.push_back(std::move(e));
  return entries_.back();
}

template <typename... Ks>
std::optional<std::tuple<typename Ks::Type...>> CommandTable::take_inputs(
    CallContext& call, std::uint8_t inject, Payload& payload, const Params<Ks...>& params,
    ReplyHandle& reply) {
  if (!inject_states(call, inject, reply)) return std::nullopt;
  auto values = read_args<Ks...>(payload, call.name(), params);
  if (!values) {
    reply.reject(std::move(values).error());
    return std::nullopt;
  }
  return std::move(*values);
}

template <typename Body, typename... Ks>
void CommandTable::add_sync(std::string_view name, std::uint8_t inject, Params<Ks...> params,
                            Body body) {
  Entry& e = add(name, CommandKind::Sync, inject, params);
  e.run = [name = e.name, inject, params, body](Invocation&& inv) {
    ReplyHandle reply = std::move(inv.reply);
    SyncCall call(*inv.app, name, std::move(inv.window));
    auto values = take_inputs(call, inject, inv.payload, params, reply);
    if (!values) return;
    // A panic in the body has been reported by the hook; the dropped reply rejects the call.
    (void)zeph::catch_panic([&] {
      using R = std::invoke_result_t<Body&, SyncCall&, typename Ks::Type...>;
      if constexpr (std::is_void_v<R>) {
        std::apply([&](auto&... v) { body(call, std::move(v)...); }, *values);
        reply.resolve("null");
      } else {
        answer_with(reply,
                    std::apply([&](auto&... v) { return body(call, std::move(v)...); }, *values));
      }
    });
  };
}

template <typename Body, typename... Ks>
void CommandTable::add_async(std::string_view name, std::uint8_t inject, Params<Ks...> params,
                             Body body) {
  Entry& e = add(name, CommandKind::Async, inject, params);
  e.run = [name = e.name, inject, params, body](Invocation&& inv) {
    runtime::AppHandle& app = *inv.app;
    app.runtime().post([name, inject, params, body, inv = std::move(inv)]() mutable {
      ReplyHandle reply = std::move(inv.reply);
      CallContext context(*inv.app, name, std::move(inv.window));
      auto values = take_inputs(context, inject, inv.payload, params, reply);
      if (!values) return;
      std::apply(
          [&](auto&... v) {
            body(AsyncCall(std::move(context), std::move(reply)), std::move(v)...);
          },
          *values);
    });
  };
}

}  // namespace zeph_app::commands
