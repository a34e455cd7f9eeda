// The computer's address on the local network, for the link a phone opens.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "platform/lan_interfaces.h"

namespace zeph_app::transfer_server {

// The first IPv4 address, in adapter-list order, of an interface that carries a default
// route; the order of the routes does not matter. Nothing when there is none.
std::optional<std::string> pick_lan_ipv4(std::span<const unsigned> default_route_interfaces,
                                         std::span<const platform::InterfaceAddress> adapters);

// pick_lan_ipv4 over this machine's routes and addresses; nothing on any failure.
std::optional<std::string> lan_ipv4_address();

}  // namespace zeph_app::transfer_server
