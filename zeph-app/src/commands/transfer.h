// The transfer commands: start, stop and state of the phone photo-transfer server (through
// the managed TransferService), and the scan of its inbox. Log target
// zeph_app::commands::transfer.
#pragma once

#include <cstdint>
#include <memory>

#include "commands/table.h"
#include "runtime/transfer_service.h"
#include "transfer_server/server.h"

namespace zeph_app::commands {

inline constexpr std::uint16_t kDefaultTransferPort = transfer_server::kDefaultPort;

void register_transfer_commands(CommandTable& table);

// The managed transfer state behind the commands' seam: the server's start, stop and state,
// each stored upload published to the page as transfer_progress through the state stream.
class TransferStateService final : public runtime::TransferService {
 public:
  explicit TransferStateService(std::shared_ptr<transfer_server::TransferState> state)
      : state_(std::move(state)) {}

  // The app must outlive the server: its request threads publish through it.
  std::expected<zeph_core::model::TransferInfo, std::string> start(
      runtime::AppHandle& app, const std::filesystem::path& inbox, std::uint16_t port) override;
  std::optional<zeph_core::model::TransferInfo> stop() override;
  zeph_core::model::TransferInfo info() override;

 private:
  std::shared_ptr<transfer_server::TransferState> state_;
};

}  // namespace zeph_app::commands
