#include "action/restore.h"

#include <gtest/gtest.h>

#include "testing/fake_trash.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;
using zeph_testing::FakeTrash;

TEST(RestoreFromRecycleBin, TakesTheNewestItemOfThePath) {
  FakeTrash trash;
  trash.add_item("/p/a.jpg");
  const fs::path older = trash.items.front().stored;
  trash.add_item("/p/b.jpg");
  trash.add_item("/p/a.jpg");
  const fs::path newest = trash.items.front().stored;
  ASSERT_TRUE(restore_from_recycle_bin(trash, "/p/a.jpg").has_value());
  ASSERT_EQ(trash.items.size(), 2u);
  EXPECT_EQ(trash.items.back().stored, older);
  EXPECT_NE(trash.items.front().stored, newest);
}

TEST(RestoreFromRecycleBin, MatchesExactlyOrInLexicallyCanonicalForm) {
  FakeTrash trash;
  trash.add_item("/p/Dir/a.jpg");
  for (const char* miss : {"/p/dir/a.jpg", "/P/Dir/a.jpg", "\\p\\Dir\\a.jpg", "/p/Dir/a.jpg.x"})
    EXPECT_EQ(restore_from_recycle_bin(trash, miss).error(),
              std::string("file not in system trash: ") + miss);
  EXPECT_TRUE(restore_from_recycle_bin(trash, "/p//Dir/./x/../a.jpg").has_value());
  EXPECT_EQ(trash.restored, std::vector<std::string>{"/p/Dir/a.jpg"});
  EXPECT_EQ(restore_from_recycle_bin(trash, "/p/Dir/a.jpg").error(),
            "file not in system trash: /p/Dir/a.jpg");
}

TEST(RestoreFromRecycleBin, ErrorTexts) {
  zeph_testing::TempDir tmp;
  FakeTrash trash;
  const fs::path occupied = tmp.write("a.jpg", "new");
  trash.add_item(occupied);
  EXPECT_EQ(restore_from_recycle_bin(trash, occupied.native()).error(),
            "restore failed: File exists");
  EXPECT_EQ(zeph_testing::read_file(occupied), "new");
  EXPECT_EQ(trash.items.size(), 1u);

  trash.list_error = "cannot read trash";
  EXPECT_EQ(restore_from_recycle_bin(trash, occupied.native()).error(),
            "trash list failed: cannot read trash");
}

// A trash whose narrowed search misses: the full listing still finds the item.
class NarrowingTrash : public FakeTrash {
 public:
  std::expected<std::vector<TrashItem>, std::string> list_for(const fs::path&) override {
    return std::vector<TrashItem>{};
  }
};

TEST(RestoreFromRecycleBin, FallsBackToTheWholeTrash) {
  NarrowingTrash trash;
  trash.add_item("/p/a.jpg");
  EXPECT_TRUE(restore_from_recycle_bin(trash, "/p/a.jpg").has_value());
  EXPECT_EQ(trash.list_calls, 1);
}

}  // namespace
}  // namespace zeph_core::action
