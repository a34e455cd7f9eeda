/*
 * Fills in the record that describes a running server, or returns a default one for a stopped
 * server; the address lookup decides whether there is a QR code.
 */
#include "transfer_server/info.h"

#include <fmt/format.h>

#include "transfer_server/qr_code.h"

namespace zeph_app::transfer_server {

zeph_core::model::TransferInfo build_transfer_info(std::string_view token,
                                                   const std::filesystem::path& inbox,
                                                   std::uint16_t port, const LanLookup& lan) {
  zeph_core::model::TransferInfo info;
  const std::optional<std::string> address = lan ? lan() : std::nullopt;
  info.url = fmt::format("http://{}:{}", address.value_or("0.0.0.0"), port);
  if (address) info.qr = qr_data_url(fmt::format("http://{}:{}/?t={}", *address, port, token));
  info.token = std::string(token);
  info.port = port;
  info.inbox = inbox.string();
  info.running = true;
  return info;
}

zeph_core::model::TransferInfo stopped_transfer_info() {
  return {};
}

}  // namespace zeph_app::transfer_server
