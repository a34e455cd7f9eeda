/*
 * Checks the link, the QR code and the passed-through fields of a transfer reply with a fake LAN
 * lookup, so the outcome does not depend on this machine's network.
 */
#include "transfer_server/info.h"

#include <gtest/gtest.h>

#include "json/codec.h"

namespace zeph_app::transfer_server {
namespace {

TEST(TransferInfo, LinkAndQrFromTheLanAddress) {
  int lookups = 0;
  const LanLookup lan = [&]() -> std::optional<std::string> {
    ++lookups;
    return "192.168.1.20";
  };
  const auto info = build_transfer_info("AbCdEfGh23456789", "/home/u/inbox", 8765, lan);
  EXPECT_EQ(info.url, "http://192.168.1.20:8765");
  EXPECT_EQ(info.token, "AbCdEfGh23456789");
  EXPECT_EQ(info.port, 8765);
  EXPECT_EQ(info.inbox, "/home/u/inbox");
  EXPECT_TRUE(info.running);
  ASSERT_TRUE(info.qr);
  EXPECT_TRUE(info.qr->starts_with("data:image/png;base64,"));
  // The second call has the same arguments, so a count of 2 shows that no earlier address was
  // reused.
  build_transfer_info("AbCdEfGh23456789", "/home/u/inbox", 8765, lan);
  EXPECT_EQ(lookups, 2);  // looked up anew each time
}

TEST(TransferInfo, WithoutAnAddressTheBindAddressAndNoQr) {
  const auto info = build_transfer_info("AbCdEfGh23456789", "/in", 8765,
                                        [] { return std::optional<std::string>(); });
  EXPECT_EQ(info.url, "http://0.0.0.0:8765");
  EXPECT_EQ(info.qr, std::nullopt);
  EXPECT_TRUE(info.running);
}

TEST(TransferInfo, StoppedInfoAsTheReplyWritesIt) {
  EXPECT_EQ(zeph_core::json::to_json(stopped_transfer_info()),
            R"({"url":"","token":"","port":0,"inbox":"","running":false,"qr":null})");
}

}  // namespace
}  // namespace zeph_app::transfer_server
