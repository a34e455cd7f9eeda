/*
 * Checks the route table parser on fixed text, without reading the machine's own table.
 */
#include "platform/lan_interfaces.h"

#include <gtest/gtest.h>

namespace zeph_app::platform {
namespace {

TEST(DefaultRouteNames, RowsWithDestinationZeroInTableOrder) {
  // The first wlan0 row has a zero gateway but a nonzero destination, so it must not count;
  // "garbage" has one field and is skipped.
  const std::string_view table =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n"
      "wlan0\t0000A8C0\t00000000\t0001\t0\t0\t600\t00FFFFFF\t0\t0\t0\n"
      "eth0\t00000000\t0100A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"
      "garbage\n"
      "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0\n";
  EXPECT_EQ(default_route_names(table), (std::vector<std::string>{"eth0", "wlan0"}));
  EXPECT_TRUE(default_route_names("").empty());
  EXPECT_TRUE(default_route_names("Iface\tDestination\n").empty());
}

}  // namespace
}  // namespace zeph_app::platform
