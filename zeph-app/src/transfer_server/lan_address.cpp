#include "transfer_server/lan_address.h"

#include <algorithm>

namespace zeph_app::transfer_server {

// getifaddrs lists addresses, not adapters; the first matching address belongs to the first
// matching adapter and is its first address, so one pass over the list is the adapter walk.
std::optional<std::string> pick_lan_ipv4(std::span<const unsigned> default_route_interfaces,
                                         std::span<const platform::InterfaceAddress> adapters) {
  for (const auto& a : adapters)
    if (std::ranges::find(default_route_interfaces, a.if_index) != default_route_interfaces.end())
      return a.ipv4;
  return std::nullopt;
}

std::optional<std::string> lan_ipv4_address() {
  const auto routes = platform::default_route_interfaces();
  if (routes.empty()) return std::nullopt;
  const auto adapters = platform::ipv4_interface_addresses();
  return pick_lan_ipv4(routes, adapters);
}

}  // namespace zeph_app::transfer_server
