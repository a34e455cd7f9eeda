// The machine's IPv4 routes and interface addresses, as the LAN-address lookup of the
// transfer server needs them: the default routes' interfaces from /proc/net/route and the
// addresses from getifaddrs, each read once per call and never cached.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeph_app::platform {

struct InterfaceAddress {
  unsigned if_index = 0;
  std::string ipv4;  // dotted decimal

  friend bool operator==(const InterfaceAddress&, const InterfaceAddress&) = default;
};

// Interface names of the rows of a /proc/net/route text whose destination is 0.0.0.0, in
// table order. Lines that do not parse are skipped.
std::vector<std::string> default_route_names(std::string_view route_table);

// Interface indexes of the default routes, in table order; empty when the table cannot be read.
std::vector<unsigned> default_route_interfaces();

// Every IPv4 address of every interface, in the order getifaddrs lists them; empty on failure.
std::vector<InterfaceAddress> ipv4_interface_addresses();

}  // namespace zeph_app::platform
