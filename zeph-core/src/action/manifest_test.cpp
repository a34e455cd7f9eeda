/*
 * Checks that build_manifest_deleted_entries appends one object per moved file after what the
 * array already holds, and nothing when no file moved.
 */
#include "action/manifest.h"

#include <gtest/gtest.h>

namespace zeph_core::action {
namespace {

TEST(ManifestEntries, DeletedEntriesAppendWithSortedKeys) {
  std::vector<json::Value> out = {json::Value("kept")};
  build_manifest_deleted_entries({}, "20240102-030405", "delete-1", out);
  EXPECT_EQ(out.size(), 1u);

  // The second path holds a backslash and a quote, so its expected text has both escaped; its zero
  // size must still be written.
  const std::vector<MovedFile> moved = {{"/p/a.jpg", 5}, {"/p/\\b\".jpg", 0}};
  build_manifest_deleted_entries(moved, "20240102-030405", "delete-1", out);
  ASSERT_EQ(out.size(), 3u);
  // Written without key sorting: the objects themselves hold their keys in sorted order.
  EXPECT_EQ(json::to_json_text(out[1]),
            R"({"batch_id":"delete-1","moved_ts":"20240102-030405","path":"/p/a.jpg",)"
            R"("size_bytes":5})");
  EXPECT_EQ(json::to_json_text(out[2]),
            R"({"batch_id":"delete-1","moved_ts":"20240102-030405","path":"/p/\\b\".jpg",)"
            R"("size_bytes":0})");
}

}  // namespace
}  // namespace zeph_core::action
