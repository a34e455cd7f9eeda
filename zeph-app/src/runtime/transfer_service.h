// The transfer seam of the commands: the phone photo-transfer server as the three transfer
// commands and scan_inbox use it. The managed transfer state implements it and is registered
// as the managed TransferService.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "model/replies.h"

namespace zeph_app::runtime {

class AppHandle;

class TransferService {
 public:
  virtual ~TransferService() = default;
  // Starts the server on the port with its inbox; the server's state or the error text.
  virtual std::expected<zeph_core::model::TransferInfo, std::string> start(
      AppHandle& app, const std::filesystem::path& inbox, std::uint16_t port) = 0;
  // Stops the server; its last state, or none when none was running.
  virtual std::optional<zeph_core::model::TransferInfo> stop() = 0;
  // The server's state (everything empty while none runs).
  virtual zeph_core::model::TransferInfo info() = 0;
};

}  // namespace zeph_app::runtime
