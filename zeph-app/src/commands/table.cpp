/*
 * Finds a command's entry through the name index and puts the managed services named by its inject
 * flags into the call's context, rejecting the call at the first one that is missing.
 */
#include "commands/table.h"

namespace zeph_app::commands {

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = index_.find(std::string(name));
  // The pointer leads into the entries vector, so a later registration can invalidate it.
  return it == index_.end() ? nullptr : &entries_[it->second];
}

bool CommandTable::inject_states(CallContext& call, std::uint8_t inject, ReplyHandle& reply) {
  if (inject & kInjectOps) {
    call.ops_ = call.app().state<ops::OpRegistry>();
    if (!call.ops_) {
      reply.reject(state_not_managed_text("ops", call.name()));
      return false;
    }
  }
  if (inject & kInjectState) {
    call.transfer_ = call.app().state<runtime::TransferService>();
    if (!call.transfer_) {
      reply.reject(state_not_managed_text("state", call.name()));
      return false;
    }
  }
  return true;
}

}  // namespace zeph_app::commands
