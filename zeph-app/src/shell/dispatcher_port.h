// How the shell hands the page's command calls to the application.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zeph_app::shell {

// One answer to one call: ok with the value as JSON text, or not ok with the error text (the
// page's promise rejects with that text as a plain string). Callable once, from any thread.
using ReplyFn = std::function<void(bool ok, std::string text)>;

// Called on the main thread for each application command of our own page: the command name,
// the argument object as JSON text, the calling window's label and the reply. Returns false
// for a name it does not know; the shell then rejects with "Command {name} not found".
using Dispatcher = std::function<bool(std::string_view name, std::string_view args_json,
                                      std::string_view window_label, ReplyFn reply)>;

}  // namespace zeph_app::shell
