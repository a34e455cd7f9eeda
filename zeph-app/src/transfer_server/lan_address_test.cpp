/*
 * Runs the address choice over made-up routes and address lists, so the outcome does not depend on
 * the adapters of the machine running it.
 */
#include "transfer_server/lan_address.h"

#include <vector>

#include <gtest/gtest.h>

namespace zeph_app::transfer_server {
namespace {

using platform::InterfaceAddress;

TEST(PickLanIpv4, FirstAddressOfTheFirstListedAdapterWithADefaultRoute) {
  struct Case {
    const char* what;
    std::vector<unsigned> routes;
    std::vector<InterfaceAddress> adapters;
    std::optional<std::string> expect;
  };
  // Loopback stands first and no case routes through interface 1, so a pick that ignored the
  // routes would return 127.0.0.1.
  const std::vector<InterfaceAddress> lo_eth_wlan = {
      {1, "127.0.0.1"}, {2, "192.168.1.20"}, {3, "10.0.0.7"}};
  // With routes {3, 2} the walk meets interface 2 before 3 in the address list, hence
  // 192.168.1.20.
  const Case cases[] = {
      {"wi-fi with a default route", {3}, lo_eth_wlan, "10.0.0.7"},
      {"adapter order decides, not route order", {3, 2}, lo_eth_wlan, "192.168.1.20"},
      {"no default route", {}, lo_eth_wlan, std::nullopt},
      {"route on an adapter without IPv4", {4}, lo_eth_wlan, std::nullopt},
      {"first of several addresses",
       {2},
       {{2, "192.168.1.20"}, {2, "192.168.1.21"}},
       "192.168.1.20"},
      {"alias listed apart from its device",
       {2},
       {{3, "10.0.0.7"}, {2, "192.168.1.20"}, {3, "10.0.0.8"}, {2, "192.168.9.9"}},
       "192.168.1.20"},
      {"no adapters", {2}, {}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pick_lan_ipv4(c.routes, c.adapters), c.expect) << c.what;
}

}  // namespace
}  // namespace zeph_app::transfer_server
