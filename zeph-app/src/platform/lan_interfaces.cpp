/*
 * Finds the interfaces that carry IPv4 default routes and lists the IPv4 addresses of the machine.
 * The route table is read whole, default_route_names picks its rows as plain text, and the names
 * become interface indexes. The address list carries indexes of the same kind, so the two results
 * can be matched by number.
 */
#include "platform/lan_interfaces.h"

#include <array>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace zeph_app::platform {

std::vector<std::string> default_route_names(std::string_view route_table) {
  std::vector<std::string> names;
  std::istringstream lines{std::string(route_table)};
  std::string line;
  std::getline(lines, line);  // column titles
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string iface, destination;
    if (!(fields >> iface >> destination)) continue;
    if (destination == "00000000") names.push_back(iface);
  }
  return names;
}

std::vector<unsigned> default_route_interfaces() {
  std::ifstream in("/proc/net/route");
  if (!in) return {};
  const std::string table{std::istreambuf_iterator<char>(in), {}};
  std::vector<unsigned> indexes;
  // An interface with two default routes is listed twice; a name that no longer exists gives index
  // 0 and is dropped.
  for (const auto& name : default_route_names(table))
    if (const unsigned index = ::if_nametoindex(name.c_str()); index != 0) indexes.push_back(index);
  return indexes;
}

std::vector<InterfaceAddress> ipv4_interface_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  // Frees the whole list on every way out, also when push_back throws.
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(list, &::freeifaddrs);
  std::vector<InterfaceAddress> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    // An interface without an address has a null ifa_addr.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET || a->ifa_name == nullptr)
      continue;
    std::array<char, INET_ADDRSTRLEN> text{};
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (::inet_ntop(AF_INET, &in->sin_addr, text.data(), text.size()) == nullptr) continue;
    // Address labels ("eth0:1") name their device's index too.
    out.push_back({::if_nametoindex(a->ifa_name), text.data()});
  }
  return out;
}

}  // namespace zeph_app::platform
