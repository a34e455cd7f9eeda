#include "action/moves.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "action/delete.h"
#include "action/manifest.h"
#include "action/restore.h"
#include "action/restore_log.h"
#include "testing/fake_trash.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;
using zeph_testing::FakeTrash;
using zeph_testing::TempDir;

// What a restore and the history read of the moves: batch, path and status, sorted.
std::vector<std::string> summary(const std::vector<RecordedMove>& moves) {
  std::vector<std::string> out;
  for (const auto& m : moves)
    out.push_back(fmt::format("{} {} {}", m.batch_id, m.row.path, m.row.status.value_or("moved")));
  std::sort(out.begin(), out.end());
  return out;
}

struct Fixture {
  TempDir tmp;
  fs::path data = tmp / "data";
  FakeTrash trash;
  MoveLedger ledger;  // kept across every step, as the restore command keeps it
  int batches = 0;

  std::string photo(const std::string& name) const {
    return tmp.write("photos/" + name, "ours").native();
  }
  std::string purge(const std::vector<std::string>& paths, std::string batch = "") {
    if (batch.empty()) batch = fmt::format("delete-{}", ++batches);
    const std::vector<std::string> roots{(tmp / "photos").native()};
    EXPECT_TRUE(delete_to_recycle_bin(trash, data, paths, true, roots, {}, batch));
    for (const auto& p : paths) fs::remove(p);
    return batch;
  }
  void append_note(const std::string& line) const {
    std::ofstream(restore_notes_file(data), std::ios::app) << line << '\n';
  }
};

// Whatever changes on disk between two looks, another process's doing included, the kept
// ledger sees what a fresh read sees.
TEST(MoveLedger, SeesEveryChangeOnDiskAsAFreshReadDoes) {
  Fixture f;
  const std::string a = f.photo("a.jpg"), b = f.photo("b.jpg"), c = f.photo("c.jpg");
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  std::string first;
  // Deletes whose ids carry their start, ten and nine seconds ago.
  const auto ms_ago = [](std::int64_t ms) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count() -
           ms;
  };
  const std::int64_t older = ms_ago(10'000), newer = older + 1'000;
  const Step steps[] = {
      {"nothing on disk yet", [] {}},
      {"a first delete",
       [&] {
         first = f.purge({a, b});
       }},
      {"a restore through the ledger",
       [&] { ASSERT_TRUE(restore_from_recycle_bin(f.trash, f.ledger, f.data, a).has_value()); }},
      {"a manifest written after the ledger was built", [&] { f.purge({c}); }},
      {"a restore noted by another process", [&] { note_restored(f.data, b, first); }},
      {"an older note without a delete, written late",
       [&] {
         f.append_note(fmt::format(R"({{"path":"{}","restored_ts":"20000101-000000",)"
                                   R"("restored_ms":946684800000}})",
                                   c));
       }},
      {"a path deleted twice, its latest move restored",
       [&] {
         f.purge({f.photo("d.jpg")}, fmt::format("delete-{}-0001", older));
         f.purge({f.photo("d.jpg")}, fmt::format("delete-{}-0002", newer));
         const std::string d = (f.tmp / "photos/d.jpg").native();
         ASSERT_TRUE(restore_from_recycle_bin(f.trash, f.ledger, f.data, d).has_value());
       }},
      // Before the restore above: it undid the later move, which the restore above then
      // undid again; the earlier move stays undone by neither.
      {"an older note without a delete, written late, of a moment before the last restore",
       [&] {
         f.append_note(fmt::format(R"({{"path":"{}","restored_ts":"20000101-000000",)"
                                   R"("restored_ms":{}}})",
                                   (f.tmp / "photos/d.jpg").native(), newer + 4'000));
       }},
      {"a note cut off mid-write", [&] { f.append_note(R"({"path":"x","rest)"); }},
      {"the notes file replaced by a shorter one",
       [&] {
         fs::remove(restore_notes_file(f.data));
         note_restored(f.data, c, "delete-2");
       }},
      {"a manifest rewritten in place",
       [&] {
         const fs::path file = manifests_dir(f.data) / ("delete-" + first + ".json");
         std::string text = zeph_testing::read_file(file);
         const auto at = text.find(b);
         ASSERT_NE(at, std::string::npos);
         text.replace(at, b.size(), b + "x");
         std::ofstream(file, std::ios::trunc) << text;
       }},
      {"a manifest removed",
       [&] { fs::remove(manifests_dir(f.data) / ("delete-" + first + ".json")); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    const auto kept = summary(f.ledger.refresh(f.data));
    EXPECT_EQ(kept, summary(recorded_moves(f.data)));
  }
}

// A restore through a kept ledger never acts on what it read before: a move another process
// undid is not undone twice, and a delete made since is found.
TEST(MoveLedger, RestoresThroughAKeptLedgerAreNeverStale) {
  Fixture f;
  const std::string a = f.photo("a.jpg"), b = f.photo("b.jpg");
  const std::string first = f.purge({a});
  ASSERT_TRUE(f.ledger.refresh(f.data).size() == 1);

  note_restored(f.data, a, first);  // another window's Undo
  EXPECT_EQ(restore_from_recycle_bin(f.trash, f.ledger, f.data, a).error(),
            "file not in system trash: " + a);

  f.purge({b});
  ASSERT_TRUE(restore_from_recycle_bin(f.trash, f.ledger, f.data, b).has_value());
  EXPECT_EQ(f.trash.restored, std::vector<std::string>{b});
  EXPECT_EQ(restore_from_recycle_bin(f.trash, f.ledger, f.data, b).error(),
            "file not in system trash: " + b);

  // Another data directory starts afresh.
  TempDir other;
  EXPECT_TRUE(f.ledger.refresh(other / "data").empty());
}

}  // namespace
}  // namespace zeph_core::action
