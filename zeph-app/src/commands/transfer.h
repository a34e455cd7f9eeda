// The transfer commands: start, stop and state of the phone photo-transfer server (through
// the managed TransferService), and the scan of its inbox. Log target
// zeph_app::commands::transfer.
#pragma once

#include <cstdint>

#include "commands/table.h"

namespace zeph_app::commands {

inline constexpr std::uint16_t kDefaultTransferPort = 8765;

void register_transfer_commands(CommandTable& table);

}  // namespace zeph_app::commands
