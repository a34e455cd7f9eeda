/*
 * Checks the parsing of dropped URI lists, with its warnings, and the JSON built from the
 * resulting paths.
 */
#include "shell/dropped_paths.h"

#include <gtest/gtest.h>

#include "testing/log_capture.h"

namespace zeph_app::shell {
namespace {

TEST(DroppedPaths, FileUrisBecomeDecodedPathsInListOrder) {
  zeph_testing::LogCapture log;
  // Seven lines give three paths: "%20" decodes to a space, "%5C" to a backslash, and the last
  // line counts without a line ending.
  const auto paths = paths_from_uri_list(
      "# a comment\r\n"
      "file:///home/u/Pictures/Trip%202024\r\n"
      "\r\n"
      "file:///home/u/%E6%97%A5%E6%9C%AC/a%5Cb.jpg\r\n"
      "https://example.org/photo.jpg\r\n"
      "file:///tmp/not%FFutf8\r\n"
      "file:///last");
  EXPECT_EQ(paths, (std::vector<std::string>{"/home/u/Pictures/Trip 2024", "/home/u/日本/a\\b.jpg",
                                             "/last"}));
  // The https URI and the "%FF" path warn; the comment and the blank line are skipped silently.
  EXPECT_EQ(log.messages(zeph_core::log::Level::Warn).size(), 2u);
}

TEST(DroppedPaths, EmptyListGivesNoPaths) {
  EXPECT_TRUE(paths_from_uri_list("").empty());
  EXPECT_TRUE(paths_from_uri_list("\r\n\r\n").empty());
}

TEST(DroppedPaths, PayloadListsThePathsAsJsonTexts) {
  EXPECT_EQ(drop_event_payload({}), R"({"paths":[]})");
  // Quotes are escaped, while non-ASCII text stays as it is.
  EXPECT_EQ(drop_event_payload({"/a \"b\"", "/日本"}), R"({"paths":["/a \"b\"","/日本"]})");
}

}  // namespace
}  // namespace zeph_app::shell
