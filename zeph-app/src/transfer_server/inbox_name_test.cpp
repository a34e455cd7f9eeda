#include "transfer_server/inbox_name.h"

#include <gtest/gtest.h>

namespace zeph_app::transfer_server {
namespace {

TEST(SanitizeUploadName, KeepsOnlySafeCharacters) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"IMG (1)-a_b.JPG", "IMG (1)-a_b.JPG"},
      {"照片.jpg", "__.jpg"},  // one "_" per character, not per byte
      {"../../evil.jpg", ".._.._evil.jpg"},
      {"/etc/passwd", "_etc_passwd"},
      {"a\\b:c", "a_b_c"},
      {std::string_view("a\0b", 3), "a_b"},
      {"tab\there\n", "tab_here_"},
      {"\xff\xfe", "__"},  // bytes that are no UTF-8 character: one "_" each
      {"é", "_"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_upload_name(c.in), c.out) << c.in;
}

TEST(IsInboxPartName, OnlyThePartFilesOfOurOwnUploads) {
  // An earlier version's "{target}.part" of `bytes` bytes: no stored name was ever longer
  // than 250 bytes.
  const auto earlier_part = [](std::size_t bytes) {
    return "1_2_" + std::string(bytes - 9, 'n') + ".part";
  };
  const std::string earlier_250 = earlier_part(250), earlier_251 = earlier_part(251),
                    earlier_255 = earlier_part(255);
  struct Case {
    std::string_view name;
    bool part;
  };
  const Case cases[] = {
      {".1700000000_0_IMG_0001.JPG.part", true},
      {".1_12_photo.part", true},
      {".5_0_IMG (1)-a_b.jpg.part", true},
      {"1700000000_0_IMG_0001.JPG", false},  // a finished upload
      {".1700000000_0_IMG_0001.JPG", false},
      // A finished upload of a name that ends in ".part", or an earlier version's part file:
      // kept, as the upload it may be.
      {"1700000000_0_IMG_0001.JPG.part", false},
      {"1_12_photo.part", false},
      {earlier_250, false},
      {earlier_251, true},  // too long for any stored upload
      {earlier_255, true},
      {"notes.part", false},
      {".notes.part", false},
      {".x_0_a.jpg.part", false},
      {".1_x_a.jpg.part", false},
      {".1__a.jpg.part", false},
      {"._1_a.jpg.part", false},
      {"..1_2_a.jpg.part", false},
      {".1_2_.part", false},
      {".1_2_照片.jpg.part", false},  // never made by the sanitiser
      {".1_2_a.jpg.PART", false},
      {".part", false},
      {"..part", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_inbox_part_name(c.name), c.part) << c.name;
  // Every name the inbox makes has a part file of this kind, and is none itself.
  const std::string_view uploads[] = {"IMG.JPG",
                                      "照片.heic",
                                      "",
                                      "a.b.c",
                                      {"\0", 1},
                                      "IMG_1234.jpg.part",
                                      std::string_view("x.part"),
                                      ".part"};
  for (std::string_view upload : uploads) {
    const std::string target = make_inbox_file_name(upload, 1700000000, 3);
    EXPECT_TRUE(is_inbox_part_name(inbox_part_name(target))) << upload;
    EXPECT_FALSE(is_inbox_part_name(target)) << upload;
  }
  const std::string longest = make_inbox_file_name(std::string(400, 'n') + ".part", 1, 2);
  EXPECT_EQ(inbox_part_name(longest).size(), 255u);  // what file systems allow
  EXPECT_TRUE(is_inbox_part_name(inbox_part_name(longest)));
  EXPECT_FALSE(is_inbox_part_name(longest));
}

TEST(MakeInboxFileName, NamesFromTheProtocolExamples) {
  struct Case {
    std::string_view name;
    std::uint64_t counter;
    std::string_view out;
  };
  const Case cases[] = {
      {"IMG 12.JPG", 3, "1700000000_3_IMG 12.JPG"},
      {"", 3, "1700000000_3_photo"},
      {"   ", 0, "1700000000_0_photo"},
      {"___", 0, "1700000000_0_photo"},
      {"照片.jpg", 0, "1700000000_0___.jpg"},  // two "_" after the prefix's own
      {"../../evil.jpg", 1, "1700000000_1_.._.._evil.jpg"},
      {"archive.tar.gz", 2, "1700000000_2_archive.tar.gz"},
      {".profile", 0, "1700000000_0_.profile"},
      {"..", 0, "1700000000_0_.."},  // prefixed, so never the parent folder
      {"/", 0, "1700000000_0_photo"},
      {"photo", 9, "1700000000_9_photo"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(make_inbox_file_name(c.name, 1'700'000'000, c.counter), c.out) << c.name;
}

TEST(MakeInboxFileName, LongNamesFitTheFileSystemAndKeepTheirExtension) {
  const std::string long_stem(400, 'a');
  const std::string name = make_inbox_file_name(long_stem + ".jpeg", 1'700'000'000, 12);
  EXPECT_EQ(name.size(), kMaxInboxNameBytes);
  EXPECT_TRUE(name.starts_with("1700000000_12_aaaa"));
  EXPECT_TRUE(name.ends_with("a.jpeg"));

  // Multi-byte characters become single "_" before the cut, so the cut never splits one.
  const std::string wide = make_inbox_file_name(std::string(300, 'x') + "照", 1, 1);
  EXPECT_LE(wide.size(), kMaxInboxNameBytes);

  // A huge "extension" is cut too.
  const std::string dotted = make_inbox_file_name("a." + std::string(500, 'b'), 1, 1);
  EXPECT_LE(dotted.size(), kMaxInboxNameBytes);
  EXPECT_TRUE(dotted.starts_with("1_1_a.b"));
}

}  // namespace
}  // namespace zeph_app::transfer_server
