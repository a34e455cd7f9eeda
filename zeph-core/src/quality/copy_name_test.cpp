#include "quality/copy_name.h"

#include <gtest/gtest.h>

namespace zeph_core::quality {
namespace {

TEST(CopyName, NamesThatMarkACopy) {
  struct Case {
    const char* path;
    bool marked;
  };
  const Case cases[] = {
      {"/p/good_a_copy.jpg", true},
      {"/p/Copy of IMG_0001.JPG", true},
      {"/p/IMG_0001 - Copy.jpg", true},
      {"/p/IMG_0001 - Copy (2).jpg", true},
      {"/p/IMG_0001 copy.jpg", true},
      {"/p/IMG_0001 copy 2.jpg", true},
      {"/p/IMG_0001 (copy).jpg", true},
      {"/p/IMG_0001 (another copy).jpg", true},
      {"/p/IMG_0001 (1).jpg", true},
      {"/p/IMG_0001(12).heic", true},
      {"/p/IMG_0001-2.jpg", true},
      {"/p/photo-14.png", true},
      {"/p/PXL_20240101_edited.jpg", true},
      {"/p/IMG_0001 (Edited).JPG", true},
      {"/p/IMG_0001-EDITED", true},
      {"/p/good_a.jpg", false},
      {"/p/IMG_0001.jpg", false},
      {"/p/PXL_20240101.jpg", false},
      {"/p/copyright notice.jpg", false},
      {"/p/photocopy.jpg", false},
      {"/p/unedited.jpg", false},
      {"/p/2024-01-02.jpg", false},    // a date's hyphens
      {"/p/trip-2024-3.jpg", false},   // not the only hyphen
      {"/p/IMG_0001-123.jpg", false},  // three digits: a number of the name
      {"/p/-2.jpg", false},            // nothing before it
      {"/p/IMG (a).jpg", false},       // no number in the brackets
      {"/p/(1)", false},               // the bracket opens the name
      {"/copy/IMG_0001.jpg", false},   // only the name counts, not its folder
      {"/p/IMG_0001.copy", false},     // nor its extension
      {"/p/.copy", true},              // a name that is all "extension" is a name
  };
  for (const Case& c : cases) EXPECT_EQ(name_marks_copy(c.path), c.marked) << c.path;
}

}  // namespace
}  // namespace zeph_core::quality
