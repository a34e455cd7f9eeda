#include "commands/update_cmd.h"

namespace zeph_app::commands {
namespace {

// Never an error: a failed blocking task answers the no-update UpdateInfo
// (JoinRule::answer).
void check_update_body(AsyncCall call) {
  not_built(std::move(call));
}

}  // namespace

void register_update_commands(CommandTable& t) {
  t.add_async("check_update", kNoInject, args<>(), &check_update_body);
}

}  // namespace zeph_app::commands
