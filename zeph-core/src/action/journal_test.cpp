#include "action/journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "action/delete.h"
#include "action/manifest.h"
#include "testing/fake_trash.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;
using zeph_core::log::Level;
using zeph_testing::FakeTrash;
using zeph_testing::LogCapture;
using zeph_testing::read_file;
using zeph_testing::TempDir;

struct Fixture {
  TempDir tmp;
  fs::path data = tmp / "data";
  FakeTrash trash;

  fs::path journal(std::string_view batch = "delete-1") const {
    return data / "manifests" / ("delete-" + std::string(batch) + ".journal");
  }
  fs::path manifest(std::string_view batch = "delete-1") const {
    return data / "manifests" / ("delete-" + std::string(batch) + ".json");
  }
  std::string photo(const std::string& name) const {
    return tmp.write("photos/" + name, "jpeg").native();
  }
  std::string gone(const std::string& name) const { return (tmp / "photos" / name).native(); }
  std::vector<std::string> listed(std::string_view batch = "delete-1") const {
    std::vector<std::string> paths;
    if (auto rows = manifest_history_rows(read_file(manifest(batch))))
      for (const auto& r : *rows) paths.push_back(r.path);
    return paths;
  }
};

std::string pending(const std::string& p) {
  return R"({"pending":")" + p + "\"}\n";
}

TEST(DeleteJournal, ReconcileSettlesEveryAnnouncedFile) {
  Fixture f;
  const std::string confirmed = f.gone("confirmed.jpg");  // its move was noted
  const std::string trashed = f.gone("trashed.jpg");      // moved, the note lost
  const std::string in_place = f.photo("in-place.jpg");   // cut off before its move
  const std::string vanished = f.gone("vanished.jpg");    // gone, but not to the trash
  const std::string refused = f.photo("refused.jpg");     // its move failed
  f.trash.items.push_back({trashed, f.tmp.write("trash/files/trashed.jpg", "1234567"), {}});
  f.trash.items.push_back({vanished + ".other", f.tmp / "trash/files/x", {}});
  // A rewrite made during the delete already lists the first move.
  ManifestBuilder earlier("delete-1");
  earlier.add_moved(confirmed, 5);
  ASSERT_TRUE(write_manifest_file(f.data, "delete-1", earlier.text("20240101-000000")));
  f.tmp.write("data/manifests/delete-delete-1.journal",
              R"({"batch_id":"delete-1"})"
              "\n" +
                  pending(confirmed) + pending(trashed) + pending(in_place) + pending(vanished) +
                  pending(refused) + R"({"moved":")" + confirmed + R"(","size_bytes":5})" + "\n" +
                  R"({"failed":")" + refused + "\"}\n" + R"({"pending":"/cut/off/mid-li)");

  LogCapture logs;
  const ReconcileSummary summary = reconcile_delete_journals(f.trash, f.data);
  EXPECT_EQ(summary.journals, 1u);
  EXPECT_EQ(summary.moved, 2u);
  EXPECT_EQ(summary.not_moved, 2u);
  EXPECT_EQ(f.listed(), (std::vector<std::string>{confirmed, trashed}));
  const std::string text = read_file(f.manifest());
  EXPECT_NE(text.find("\"size_bytes\": 7"), std::string::npos) << "the trashed file's size";
  EXPECT_NE(text.find("\"failed\": [\n    \"" + refused + "\"\n  ]"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(f.journal()));
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{
                "interrupted delete delete-1 completed: 2 moved to the trash, 2 not moved"});
  EXPECT_TRUE(f.trash.restored.empty()) << "nothing is put back by itself";

  // Nothing is left to do at the next start.
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 0u);
}

TEST(DeleteJournal, NothingMovedWritesNoManifest) {
  Fixture f;
  const std::string p = f.photo("a.jpg");
  f.tmp.write("data/manifests/delete-delete-1.journal", pending(p));
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).not_moved, 1u);
  EXPECT_FALSE(fs::exists(f.manifest()));
  EXPECT_FALSE(fs::exists(f.journal()));
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data / "none").journals, 0u);
}

TEST(DeleteJournal, AnUnsettledJournalStaysForTheNextStart) {
  Fixture f;
  const std::string p = f.gone("a.jpg");
  f.trash.items.push_back({p, f.tmp / "trash/files/a.jpg", {}});
  f.tmp.write("data/manifests/delete-delete-1.journal", pending(p));
  f.trash.list_error = "trash unreadable";
  {
    LogCapture logs;
    EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 0u);
    EXPECT_EQ(logs.messages(Level::Warn),
              std::vector<std::string>{
                  "interrupted delete delete-1 not completed yet: trash unreadable"});
  }
  EXPECT_TRUE(fs::exists(f.journal()));
  EXPECT_FALSE(fs::exists(f.manifest()));
  f.trash.list_error.clear();
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 1u);
  EXPECT_EQ(f.listed(), std::vector<std::string>{p});
}

TEST(DeleteJournal, ARunningDeletesJournalIsLeftAlone) {
  Fixture f;
  const std::string p = f.gone("a.jpg");
  f.trash.items.push_back({p, f.tmp / "trash/files/a.jpg", {}});
  {
    DeleteJournal running(f.data, "delete-1");
    const std::vector<std::string> paths{p};
    running.announce(paths);
    EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 0u);
    EXPECT_FALSE(fs::exists(f.manifest()));
  }  // its process is gone: the lock with it
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 1u);
  EXPECT_EQ(f.listed(), std::vector<std::string>{p});
}

// What is about to move is on disk before it moves, a batch at a time.
TEST(DeleteJournal, EachBatchIsAnnouncedBeforeItsFirstMove) {
  Fixture f;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kJournalBatch + 3; ++i)
    paths.push_back(f.photo(fmt::format("p{}.jpg", i)));
  std::vector<std::size_t> announced;  // pending lines on disk at moves 0, 1, batch
  f.trash.before_move = [&](const std::string& p) {
    if (p != paths[0] && p != paths[1] && p != paths[kJournalBatch]) return;
    const std::string text = read_file(f.journal());
    std::size_t n = 0;
    for (std::size_t at = text.find("{\"pending\""); at != std::string::npos;
         at = text.find("{\"pending\"", at + 1))
      ++n;
    announced.push_back(n);
    EXPECT_NE(text.find(pending(p)), std::string::npos);
  };
  const std::vector<std::string> roots{(f.tmp / "photos").native()};
  ASSERT_TRUE(delete_to_recycle_bin(f.trash, f.data, paths, true, roots, {}, "delete-1"));
  EXPECT_EQ(announced, (std::vector<std::size_t>{kJournalBatch, kJournalBatch, paths.size()}));
  EXPECT_FALSE(fs::exists(f.journal())) << "the finished delete's manifest holds it all";
  EXPECT_EQ(f.listed().size(), paths.size());
}

TEST(DeleteJournal, AnExceptionLeavesTheJournalToSettleTheFileInHand) {
  Fixture f;
  const std::vector<std::string> paths{f.photo("a.jpg"), f.photo("b.jpg"), f.photo("c.jpg")};
  // The third move happens, then the trash call unwinds before it can say so.
  f.trash.before_move = [&](const std::string& p) {
    if (p == paths[2]) {
      fs::remove(p);
      f.trash.add_item(p);
      throw std::runtime_error("boom");
    }
  };
  const std::vector<std::string> roots{(f.tmp / "photos").native()};
  EXPECT_THROW((void)delete_to_recycle_bin(f.trash, f.data, paths, true, roots, {}, "delete-1"),
               std::runtime_error);
  EXPECT_EQ(f.listed(), (std::vector<std::string>{paths[0], paths[1]}));
  ASSERT_TRUE(fs::exists(f.journal()));
  f.trash.before_move = nullptr;
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).moved, 3u);
  EXPECT_EQ(f.listed(), paths);
}

}  // namespace
}  // namespace zeph_core::action
