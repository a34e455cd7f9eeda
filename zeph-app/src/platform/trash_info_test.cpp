#include "platform/trash_info.h"

#include <gtest/gtest.h>

namespace zeph_app::platform {
namespace {

TEST(ParseTrashInfo, ReadsTheTrashInfoGroup) {
  const auto info = parse_trash_info(
      "[Trash Info]\nPath=/home/u/a%20b%25%2B.jpg\nDeletionDate=2024-05-01T10:11:12\n");
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->path, "/home/u/a b%+.jpg");
  EXPECT_EQ(info->deletion_date, "2024-05-01T10:11:12");

  const auto crlf = parse_trash_info("# note\r\n[Trash Info]\r\nPath=rel/x.jpg\r\n");
  ASSERT_TRUE(crlf.has_value());
  EXPECT_EQ(crlf->path, "rel/x.jpg");
  EXPECT_EQ(crlf->deletion_date, "");
}

TEST(ParseTrashInfo, RejectsRecordsWithoutAUsablePath) {
  for (const char* bad :
       {"", "Path=/a.jpg\n", "[Other]\nPath=/a.jpg\n",
        "[Trash Info]\nDeletionDate=2024-05-01T10:11:12\n", "[Trash Info]\nPath=\n",
        "[Trash Info]\nPath=/a%2.jpg\n", "[Trash Info]\n[Other]\nPath=/a.jpg\n"})
    EXPECT_FALSE(parse_trash_info(bad).has_value()) << bad;
}

}  // namespace
}  // namespace zeph_app::platform
