/*
 * Checks the JSON text of session records and keep-decision hits against exact strings, so a
 * changed key, order or spacing fails the test.
 */
#include "model/replies.h"

#include <gtest/gtest.h>

namespace zeph_core::model {
namespace {

TEST(SessionRecords, WriteTheirMembersInOrder) {
  // 1ull << 63 is one above the largest signed 64-bit value, so it shows that the count is written
  // unsigned, while -5 shows that the time keeps its sign.
  const ScanSessionMeta meta{"0123456789abcdef", "/photos", 10, 2, 1ull << 63, 1, -5};
  EXPECT_EQ(json::to_json(meta),
            R"({"id":"0123456789abcdef","folder":"/photos","file_count":10,"group_count":2,)"
            R"("reclaimable_bytes":9223372036854775808,"skipped":1,"created_ts":-5})");

  ScanSessionData data;
  data.meta = meta;
  data.keeps = {{0, 2}};
  const std::string text = json::to_json(data);
  EXPECT_EQ(text, "{\"meta\":" + json::to_json(meta) +
                      ",\"output\":" + model::serialize_scan_output(data.output) +
                      ",\"keeps\":[[0,2]],\"removed\":[]}");

  EXPECT_EQ(json::to_json(std::vector<KeepDecisionHit>{{"/a", true}, {"/b", false}}),
            R"([{"path":"/a","keep":true},{"path":"/b","keep":false}])");
}

}  // namespace
}  // namespace zeph_core::model
