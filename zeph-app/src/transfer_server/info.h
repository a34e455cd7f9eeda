// The TransferInfo replies of the three transfer commands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "model/replies.h"

namespace zeph_app::transfer_server {

// The LAN address lookup (lan_ipv4_address outside tests).
using LanLookup = std::function<std::optional<std::string>()>;

// The link of a running server ("http://{address}:{port}", or the bind address when no LAN
// address is known) and, with an address, the QR code of "http://{address}:{port}/?t={token}".
// Looks the address up and draws the code anew on every call.
zeph_core::model::TransferInfo build_transfer_info(std::string_view token,
                                                   const std::filesystem::path& inbox,
                                                   std::uint16_t port, const LanLookup& lan);

// No server: empty texts, port 0, not running, no QR code.
zeph_core::model::TransferInfo stopped_transfer_info();

}  // namespace zeph_app::transfer_server
