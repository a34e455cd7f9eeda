#include "action/restore.h"

#include <gtest/gtest.h>

#include <chrono>

#include <fmt/format.h>

#include "action/delete.h"
#include "action/history.h"
#include "action/manifest.h"
#include "action/restore_log.h"
#include "testing/fake_trash.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;
using zeph_testing::FakeTrash;
using zeph_testing::TempDir;

struct Fixture {
  TempDir tmp;
  fs::path data = tmp / "data";
  FakeTrash trash;
  int batches = 0;

  std::string photo(const std::string& name, std::string_view bytes = "ours") const {
    return tmp.write("photos/" + name, bytes).native();
  }
  // Our purge of `path`: the file leaves its place and the trash holds it.
  TrashItem purge(const std::string& path) {
    const std::vector<std::string> paths{path};
    const std::vector<std::string> roots{(tmp / "photos").native()};
    auto r = delete_to_recycle_bin(trash, data, paths, true, roots, {},
                                   fmt::format("delete-{}", ++batches));
    EXPECT_TRUE(r && r->deleted == 1);
    fs::remove(path);
    return trash.items.front();
  }
  std::optional<std::string> status_of(const std::string& path) const {
    for (const auto& e : list_delete_manifests(data))
      if (e.path == path) return e.status.value_or("moved");
    return std::nullopt;
  }
};

// The user's own file of the same path, trashed after our move, is never the one put back.
TEST(RestoreFromRecycleBin, PutsBackTheItemItsOwnMoveMade) {
  struct Case {
    const char* name;
    bool ours_emptied;  // the user emptied our item from the trash before trashing theirs
    bool names_reused;  // and the trash gave theirs the freed name
  };
  const Case cases[] = {
      {"ours and theirs in the trash", false, false},
      {"ours emptied", true, false},
      {"ours emptied, its name given to theirs", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.trash.reuse_names = c.names_reused;
    const std::string p = f.photo("IMG_0001.jpg");
    const TrashItem ours = f.purge(p);
    if (c.ours_emptied) f.trash.purge(ours.stored);
    f.photo("IMG_0001.jpg", "theirs");
    const TrashItem theirs = f.trash.add_item(p);  // the file manager's move
    fs::remove(p);
    EXPECT_EQ(theirs.stored == ours.stored, c.names_reused);

    const auto restored = restore_from_recycle_bin(f.trash, f.data, p);
    if (c.ours_emptied) {
      ASSERT_FALSE(restored.has_value()) << "restored another item of the path";
      EXPECT_EQ(restored.error(), "the moved file is no longer in the trash: " + p);
      EXPECT_TRUE(f.trash.restored_items.empty());
      EXPECT_EQ(f.status_of(p), "moved") << "marked restored only once it is";
    } else {
      ASSERT_TRUE(restored.has_value()) << restored.error();
      EXPECT_EQ(f.trash.restored_items, std::vector<fs::path>{ours.stored});
      EXPECT_EQ(f.status_of(p), "restored");
    }
    ASSERT_EQ(f.trash.items.size(), 1u) << "theirs stays in the trash";
    EXPECT_EQ(f.trash.items.front().file_id, theirs.file_id);
  }
}

// A manifest of before names no trash item: the item is the newest of the path trashed while
// its delete ran, from its id's start to its stamp.
TEST(RestoreFromRecycleBin, AnOlderManifestTakesTheItemTrashedWhileItsDeleteRan) {
  using std::chrono::seconds;
  constexpr std::int64_t kStart = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
  const std::string stamp = "20231114-221330";    // ten seconds later
  struct Case {
    const char* name;
    std::vector<seconds> trashed;  // after the start, oldest first
    std::optional<std::size_t> restored;
  };
  const Case cases[] = {
      {"ours, then theirs an hour later", {seconds(4), seconds(3600)}, 0},
      {"theirs before the delete, then ours", {seconds(-60), seconds(9)}, 1},
      {"only theirs, later", {seconds(3600)}, std::nullopt},
      {"only theirs, before", {seconds(-1)}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string p = (f.tmp / "photos/a.jpg").native();
    const std::string batch = fmt::format("delete-{}-0001", kStart * 1000);
    f.tmp.write("data/manifests/delete-" + batch + ".json",
                fmt::format(R"({{"batch_id":"{}","created_ts":"{}","deleted":[{{"path":"{}",)"
                            R"("moved_ts":"{}","size_bytes":4}}],"failed":[],"schema":1}})",
                            batch, stamp, p, stamp));
    std::vector<TrashItem> made;
    for (seconds at : c.trashed)
      made.push_back(f.trash.add_item(p, std::chrono::sys_seconds(seconds(kStart)) + at));
    const auto restored = restore_from_recycle_bin(f.trash, f.data, p);
    if (c.restored) {
      ASSERT_TRUE(restored.has_value()) << restored.error();
      EXPECT_EQ(f.trash.restored_items, std::vector<fs::path>{made[*c.restored].stored});
    } else {
      EXPECT_EQ(restored.error(), "the moved file is no longer in the trash: " + p);
      EXPECT_TRUE(f.trash.restored_items.empty());
    }
  }
}

// Purged, restored, purged again: each restore undoes the latest move not undone yet, and a
// path with no move left to undo is not in the trash as far as the history knows.
TEST(RestoreFromRecycleBin, EachRestoreUndoesTheLatestMoveLeft) {
  Fixture f;
  const std::string p = f.photo("a.jpg");
  const TrashItem first = f.purge(p);
  ASSERT_TRUE(restore_from_recycle_bin(f.trash, f.data, p).has_value());
  f.photo("a.jpg");  // put back (the fake trash keeps no files)
  const TrashItem second = f.purge(p);
  ASSERT_TRUE(restore_from_recycle_bin(f.trash, f.data, p).has_value());
  EXPECT_EQ(f.trash.restored_items, (std::vector<fs::path>{first.stored, second.stored}));
  fs::remove(p);
  f.trash.add_item(p);  // the user's own
  EXPECT_EQ(restore_from_recycle_bin(f.trash, f.data, p).error(), "file not in system trash: " + p);
  const auto notes = read_restore_notes(f.data);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].batch_id, "delete-1");
  EXPECT_EQ(notes[1].batch_id, "delete-2");
  for (const auto& e : list_delete_manifests(f.data)) EXPECT_EQ(e.status, "restored") << e.path;
}

TEST(RestoreFromRecycleBin, MatchesExactlyOrInLexicallyCanonicalForm) {
  Fixture f;
  const std::string p = f.photo("Dir/a.jpg");
  f.purge(p);
  const std::string root = (f.tmp / "photos").native();
  for (const std::string& miss : {root + "/dir/a.jpg", root + "/Dir/a.jpg.x", root + "/Dir/A.jpg"})
    EXPECT_EQ(restore_from_recycle_bin(f.trash, f.data, miss).error(),
              "file not in system trash: " + miss);
  EXPECT_TRUE(restore_from_recycle_bin(f.trash, f.data, root + "//Dir/./x/../a.jpg").has_value());
  EXPECT_EQ(f.trash.restored, std::vector<std::string>{p});
  EXPECT_EQ(restore_from_recycle_bin(f.trash, f.data, p).error(), "file not in system trash: " + p);
}

TEST(RestoreFromRecycleBin, ErrorTexts) {
  Fixture f;
  const std::string p = f.photo("a.jpg");
  f.purge(p);
  f.photo("a.jpg", "new");
  EXPECT_EQ(restore_from_recycle_bin(f.trash, f.data, p).error(), "restore failed: File exists");
  EXPECT_EQ(zeph_testing::read_file(p), "new");
  EXPECT_EQ(f.trash.items.size(), 1u);
  EXPECT_EQ(f.status_of(p), "moved");

  f.trash.list_error = "cannot read trash";
  EXPECT_EQ(restore_from_recycle_bin(f.trash, f.data, p).error(),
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
  TempDir tmp;
  NarrowingTrash trash;
  const std::string p = tmp.write("photos/a.jpg", "x").native();
  const std::vector<std::string> paths{p}, roots{(tmp / "photos").native()};
  ASSERT_TRUE(delete_to_recycle_bin(trash, tmp / "data", paths, true, roots, {}, "delete-1"));
  fs::remove(p);
  const int before = trash.list_calls;
  EXPECT_TRUE(restore_from_recycle_bin(trash, tmp / "data", p).has_value());
  EXPECT_EQ(trash.list_calls, before + 1);
}

}  // namespace
}  // namespace zeph_core::action
