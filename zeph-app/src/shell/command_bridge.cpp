/*
 * Adapts the command dispatcher to the shell's Dispatcher type, passing partial answers to
 * reply.part and the final one to reply itself.
 */
#include "shell/command_bridge.h"

#include <string>

#include "commands/dispatch.h"

namespace zeph_app::shell {

Dispatcher command_dispatcher(runtime::AppHandle& app) {
  // Captures app by reference, so it must outlive the returned dispatcher.
  return [&app](std::string_view name, std::string_view args_json, std::string_view window,
                ReplyFn reply) {
    commands::ReplyHandle handle([reply = std::move(reply)](commands::Answer answer) mutable {
      if (answer.more) {
        reply.part(std::move(answer.text));
      } else {
        reply(answer.ok, std::move(answer.text), commands::error_kind_name(answer.kind));
      }
    });
    // An unknown name is answered as a rejection, so the result is true here too.
    if (!commands::dispatch_command(app, name, commands::Payload::text(std::string(args_json)),
                                    window, handle))
      handle.reject(commands::not_found_text(name));
    return true;
  };
}

}  // namespace zeph_app::shell
