/*
 * Drives the delete journal through both its halves, the writer and the reconcile, against a
 * temporary data folder and a fake trash. Some tests write the journal text by hand to fix its
 * lines and times; others record through `DeleteJournal`, or run a whole delete, and stop it
 * short. The reconcile then reads the journal, asks the fake trash about the files left unsettled
 * and writes the batch's manifest. The checks read back what that leaves: the summary, the
 * manifest's rows, the log lines and whether the journal was removed, kept or set aside.
 */
#include "action/journal.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <span>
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

// `data` is built from `tmp`, so `tmp` has to stay declared before it: members are initialised in
// the order they are declared.
struct Fixture {
  TempDir tmp;
  fs::path data = tmp / "data";
  FakeTrash trash;

  // The batch id itself starts with "delete-", so the default one gives "delete-delete-1.journal".
  // The reconcile strips one prefix and the suffix from that name and gets "delete-1" back.
  fs::path journal(std::string_view batch = "delete-1") const {
    return data / "manifests" / ("delete-" + std::string(batch) + ".journal");
  }
  fs::path manifest(std::string_view batch = "delete-1") const {
    return data / "manifests" / ("delete-" + std::string(batch) + ".json");
  }
  // Puts a real file of four bytes on disk, so the settle's `lstat` finds it and takes the path as
  // still in place.
  std::string photo(const std::string& name) const {
    return tmp.write("photos/" + name, "jpeg").native();
  }
  // Only builds the path and creates nothing. The settle sees such a file as gone from its place,
  // and the trash decides whether it moved or is missing.
  std::string gone(const std::string& name) const { return (tmp / "photos" / name).native(); }
  // The paths the batch's manifest lists as moved, or with another status.
  std::vector<std::string> listed(std::string_view batch = "delete-1",
                                  std::optional<std::string> status = std::nullopt) const {
    // The rows keep the manifest's order, which some tests compare. With no status given, the
    // comparison matches only rows that carry none, which is how moved files appear. A manifest
    // that does not parse gives an empty list, just like one without such rows.
    std::vector<std::string> paths;
    if (auto rows = manifest_history_rows(read_file(manifest(batch))))
      for (const auto& r : *rows)
        if (r.status == status) paths.push_back(r.path);
    return paths;
  }
  std::vector<fs::path> set_aside() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(data / "manifests"))
      if (e.path().filename().native().find(".damaged-") != std::string::npos)
        out.push_back(e.path());
    return out;
  }
};

// The path goes in unescaped, so it must hold no quote or backslash. There is no `announced_ms`
// either: the settle then starts its time span at the delete's own start, or at 1970 when that is
// unknown too.
std::string pending(const std::string& p) {
  return R"({"pending":")" + p + "\"}\n";
}

// One journal holds each outcome: a noted move, a move whose note was lost, a file still in place,
// a file gone without a trace, and a failed move.
TEST(DeleteJournal, ReconcileSettlesEveryAnnouncedFile) {
  Fixture f;
  const std::string confirmed = f.gone("confirmed.jpg");  // its move was noted
  const std::string trashed = f.gone("trashed.jpg");      // moved, the note lost
  const std::string in_place = f.photo("in-place.jpg");   // cut off before its move
  const std::string vanished = f.gone("vanished.jpg");    // gone, but not to the trash
  const std::string refused = f.photo("refused.jpg");     // its move failed
  // Seven bytes are stored because a pending line has no size: the settle measures the stored
  // file, and the manifest must then say 7. The item has no deletion time, so the time span does
  // not rule it out.
  f.trash.items.push_back({trashed, f.tmp.write("trash/files/trashed.jpg", "1234567"), {}});
  // A near miss: this item's path only begins with the vanished file's path, so it must not count
  // as that file.
  f.trash.items.push_back({vanished + ".other", f.tmp / "trash/files/x", {}});
  // A rewrite made during the delete already lists the first move.
  ManifestBuilder earlier("delete-1");
  // `confirmed` is now named by both the manifest and the journal. The reconcile skips paths the
  // manifest already lists, so it must come out once.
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
  // Counts the whole completed manifest, so the move listed earlier is in it: `confirmed` and
  // `trashed`. The two not moved are `in_place` and `vanished`; the refused file is listed as
  // failed and enters neither count.
  EXPECT_EQ(summary.moved, 2u);
  EXPECT_EQ(summary.not_moved, 2u);
  EXPECT_EQ(summary.missing, 1u);
  EXPECT_EQ(f.listed(), (std::vector<std::string>{confirmed, trashed}));
  EXPECT_EQ(f.listed("delete-1", "missing"), std::vector<std::string>{vanished});
  const std::string text = read_file(f.manifest());
  EXPECT_NE(text.find("\"size_bytes\": 7"), std::string::npos) << "the trashed file's size";
  EXPECT_NE(text.find("\"failed\": [\n    \"" + refused + "\"\n  ]"), std::string::npos) << text;
  // The torn last line: what it held is lost, so the journal counts as damaged and is kept.
  EXPECT_FALSE(fs::exists(f.journal()));
  // An assertion rather than an expectation, because the log check below takes element 0.
  ASSERT_EQ(f.set_aside().size(), 1u);
  EXPECT_TRUE(logs.messages(Level::Info).empty());
  const auto warns = logs.messages(Level::Warn);
  ASSERT_EQ(warns.size(), 1u);
  EXPECT_EQ(warns[0],
            "interrupted delete delete-1 completed from a damaged journal (cut off mid-line): 2 "
            "moved to the trash, 2 not moved (1 gone from their place but not in the trash); the "
            "journal is kept as " +
                f.set_aside()[0].native());
  EXPECT_TRUE(f.trash.restored.empty()) << "nothing is put back by itself";

  // Nothing is left to do at the next start.
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 0u);
}

// The journal has no header, yet it is not damaged: each of its lines can be read and the last one
// ends in a newline. It is therefore deleted rather than set aside. The last check covers a data
// folder that does not exist, where the listing fails and nothing is counted.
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
  // With the trash unreadable, a file gone from its place can be called neither moved nor missing.
  // The completion gives up before it writes a manifest, and the journal is not counted.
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
  // The same journal is settled once the trash can be read, which shows that the failed try used
  // nothing up.
  f.trash.list_error.clear();
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 1u);
  EXPECT_EQ(f.listed(), std::vector<std::string>{p});
}

TEST(DeleteJournal, ARunningDeletesJournalIsLeftAlone) {
  Fixture f;
  const std::string p = f.gone("a.jpg");
  f.trash.items.push_back({p, f.tmp / "trash/files/a.jpg", {}});
  {
    // One process can play both instances here, because `flock` locks belong to the open file
    // description: the reconcile opens the journal anew and its non-blocking lock is refused. The
    // destructor only closes the descriptor, so the file outlives the block, unlocked.
    DeleteJournal running(f.data, "delete-1");
    const std::vector<std::string> paths{p};
    running.announce(paths);
    EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 0u);
    EXPECT_FALSE(fs::exists(f.manifest()));
  }  // its process is gone: the lock with it
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 1u);
  EXPECT_EQ(f.listed(), std::vector<std::string>{p});
}

// Every path that may move is on disk before the first one moves.
TEST(DeleteJournal, EveryPathIsAnnouncedBeforeTheFirstMove) {
  Fixture f;
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < 70; ++i) paths.push_back(f.photo(fmt::format("p{}.jpg", i)));
  std::vector<std::size_t> announced;  // pending lines on disk at the first and last move
  // Runs inside the delete, just before a move, and reads the journal while it is being written.
  // Seeing 70 lines at the first move shows that all were announced up front; 70 again at the last
  // shows that none was dropped meanwhile.
  f.trash.before_move = [&](const std::string& p) {
    if (p != paths.front() && p != paths.back()) return;
    const std::string text = read_file(f.journal());
    std::size_t n = 0;
    for (const auto& q : paths)
      n += text.find(R"({"pending":")" + q + R"(","announced_ms":)") != std::string::npos;
    announced.push_back(n);
  };
  const std::vector<std::string> roots{(f.tmp / "photos").native()};
  ASSERT_TRUE(delete_to_recycle_bin(f.trash, f.data, paths, true, roots, {}, "delete-1"));
  EXPECT_EQ(announced, (std::vector<std::size_t>{paths.size(), paths.size()}));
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
  // The manifest already lists the first two moves when the exception reaches the caller. The
  // journal adds the third, announced but unsettled, so the reconcile counts 3.
  EXPECT_EQ(f.listed(), (std::vector<std::string>{paths[0], paths[1]}));
  ASSERT_TRUE(fs::exists(f.journal()));
  f.trash.before_move = nullptr;
  EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).moved, 3u);
  EXPECT_EQ(f.listed(), paths);
}

std::uint64_t now_ms() {
  return static_cast<std::uint64_t>(std::chrono::floor<std::chrono::milliseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                        .count());
}

// Drops the milliseconds, as the journal's own conversion does: 1'700'000'000'700 becomes second
// 1'700'000'000.
std::chrono::sys_seconds seconds_at(std::uint64_t ms) {
  return std::chrono::sys_seconds(std::chrono::seconds(static_cast<std::int64_t>(ms / 1000)));
}

// Newlines are among the possible bytes, so a random stretch may break into several unreadable
// lines instead of one.
std::string random_bytes(std::mt19937& random, std::size_t n) {
  std::string bytes(n, '\0');
  for (char& c : bytes) c = static_cast<char>(random() & 0xff);
  return bytes;
}

// The stream is a temporary, closed at the end of the statement, so the bytes are in the file
// before the reconcile opens it.
void rewrite_file(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A purge of 800 photos killed after 300 moves (its manifest rewritten at 200), then its
// journal damaged: the next start lists every move the journal and the manifest still tell of,
// and nothing else, and keeps the damaged journal aside.
TEST(DeleteJournal, ADamagedJournalListsWhatItStillNamesAndNothingElse) {
  struct Damage {
    const char* name;
    void (*apply)(const fs::path& journal, std::mt19937& random);
    // Chooses how strict the check is. When true, the manifest must list exactly the 300 moves;
    // when false, it may list fewer, but no other file and at least the moves of the checkpoint.
    bool all_named;  // every announcement survives
  };
  // The announcements are written before the outcomes, so a cut at the end loses outcomes first.
  // With 800 pending and 300 moved lines, two thirds of the file keeps all announcements only
  // while a moved line is at least about 4/3 as long as a pending one. Changing the counts or the
  // line format can break `all_named`.
  const Damage damages[] = {
      {"cut to two thirds",
       [](const fs::path& j, std::mt19937&) { fs::resize_file(j, fs::file_size(j) * 2 / 3); },
       true},
      {"filled with random bytes",
       [](const fs::path& j, std::mt19937& random) {
         rewrite_file(j, random_bytes(random, fs::file_size(j)));
       },
       false},
      {"garbled in the middle",
       [](const fs::path& j, std::mt19937& random) {
         std::string text = read_file(j);
         // Replaces as many bytes as it inserts, so the rest stays where it was: in a file of 1200
         // bytes, 400 to 699 are garbled. Reading picks up again at the next newline, and a move
         // noted after the garbled part counts even if its announcement was lost.
         text.replace(text.size() / 3, text.size() / 4, random_bytes(random, text.size() / 4));
         rewrite_file(j, text);
       },
       false},
  };
  constexpr unsigned kSeed = 60;
  for (const Damage& damage : damages) {
    SCOPED_TRACE(fmt::format("{} (seed {})", damage.name, kSeed));
    // Seeded anew for each damage, so that adding or reordering cases does not change the random
    // numbers another case draws.
    std::mt19937 random(kSeed);
    Fixture f;
    // An id of this form carries the delete's start, which the reconcile falls back on when the
    // damage takes the header.
    const std::string batch = fmt::format("delete-{}-0001", now_ms());
    const std::vector<std::string> roots{(f.tmp / "photos").native()};
    std::vector<std::string> paths;
    // The zero-padded numbers make name order equal to move order, so `moved` is already sorted
    // for the binary searches and the comparison below.
    for (int i = 0; i < 800; ++i) paths.push_back(f.photo(fmt::format("p{:03}.jpg", i)));
    // Trashed before the purge by the user, and by the user and another program while it ran,
    // inside the scanned folder and outside it: none is the purge's.
    const std::string earlier = f.gone("earlier.jpg");
    f.trash.items.push_back(
        {earlier, "/fake-trash/files/earlier", {}, seconds_at(now_ms()) - std::chrono::hours(1)});
    const std::vector<std::string> others{f.gone("user's own.jpg"),
                                          (f.tmp / "elsewhere/x.jpg").native()};
    std::vector<std::string> moved;
    {
      // Leaving the block without `finish` or `abandon` keeps the journal on disk and releases its
      // lock, as a killed process would.
      DeleteJournal journal(f.data, batch, roots);
      ASSERT_TRUE(journal.announce(paths));
      ManifestBuilder rewrite(batch);
      for (std::size_t i = 0; i < 300; ++i) {
        const auto item = f.trash.move(paths[i]);
        ASSERT_TRUE(item);
        // Takes the file from its place, so that a move whose note is lost is settled through the
        // trash and not dropped as still in place.
        fs::remove(paths[i]);
        journal.moved(paths[i], 4, *item);
        rewrite.add_moved(paths[i], 4, *item);
        moved.push_back(paths[i]);
        // True once, after the move that fills the checkpoint. The later moves are known only to
        // the journal and the trash.
        if (i + 1 == kManifestCheckpointMoves) {
          ASSERT_TRUE(write_manifest_file(f.data, batch, rewrite.text("20240101-000000")));
        }
        if (i == 150)
          for (const auto& o : others) f.trash.add_item(o);
      }
    }  // killed: the journal stays as it was
    damage.apply(f.journal(batch), random);
    const std::string damaged = read_file(f.journal(batch));

    LogCapture logs;
    const ReconcileSummary summary = reconcile_delete_journals(f.trash, f.data);
    EXPECT_EQ(summary.damaged, 1u);
    std::vector<std::string> listed = f.listed(batch);
    std::sort(listed.begin(), listed.end());
    for (const auto& p : listed)
      EXPECT_TRUE(std::binary_search(moved.begin(), moved.end(), p)) << "never moved: " << p;
    if (damage.all_named) {
      // Moves whose notes were cut off are still expected: their announcements survive, their
      // files are gone and the trash holds them. The 500 files never reached are in place and drop
      // out.
      EXPECT_EQ(listed, moved);
    }
    // These moves are in the manifest written at the checkpoint, so no damage to the journal may
    // lose them.
    for (std::size_t i = 0; i < kManifestCheckpointMoves; ++i)
      EXPECT_TRUE(std::binary_search(listed.begin(), listed.end(), moved[i])) << moved[i];
    EXPECT_FALSE(fs::exists(f.journal(batch)));
    const auto aside = f.set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].filename().native().starts_with(f.journal(batch).filename().native() +
                                                         ".damaged-"));
    EXPECT_EQ(read_file(aside[0]), damaged) << "kept as it was found";
    EXPECT_TRUE(logs.messages(Level::Info).empty());
    const auto warns = logs.messages(Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(
        warns[0].starts_with("interrupted delete " + batch + " completed from a damaged journal ("))
        << warns[0];
    EXPECT_NE(warns[0].find(fmt::format("{} moved to the trash", listed.size())), std::string::npos)
        << warns[0];
    EXPECT_NE(warns[0].find(aside[0].native()), std::string::npos) << warns[0];
  }
}

// A purge cut off inside a write leaves a torn last line. The user trashed photos of the same
// folders while it ran and after: the next start claims exactly the purge's moves.
TEST(DeleteJournal, ATornJournalClaimsNoTrashItemItDoesNotName) {
  constexpr unsigned kSeed = 7;
  std::mt19937 random(kSeed);
  for (int run = 0; run < 7; ++run) {
    SCOPED_TRACE(fmt::format("run {} (seed {})", run, kSeed));
    Fixture f;
    const std::string batch = fmt::format("delete-{}-0001", now_ms());
    const std::vector<std::string> roots{(f.tmp / "photos").native()};
    std::vector<std::string> paths;
    for (int i = 0; i < 40; ++i) paths.push_back(f.photo(fmt::format("p{:02}.jpg", i)));
    // Gives 5 to 34 moves out of 40, so `paths[cut_at]` exists for the torn line and some files
    // are left unmoved. The generator lives outside the loop, so the runs draw different cuts.
    const std::size_t cut_at = 5 + random() % 30;
    std::vector<std::string> moved;
    {
      DeleteJournal journal(f.data, batch, roots);
      ASSERT_TRUE(journal.announce(paths));
      for (std::size_t i = 0; i < cut_at; ++i) {
        const auto item = f.trash.move(paths[i]);
        fs::remove(paths[i]);
        journal.moved(paths[i], 4, *item);
        moved.push_back(paths[i]);
        // The user's own photos, beside the purge's and under the same folders.
        f.trash.add_item(f.gone(fmt::format("user/{}-{}.jpg", run, i)));
      }
    }
    // The kill lands inside the write of the next line.
    std::ofstream(f.journal(batch), std::ios::app) << R"({"moved":")" << paths[cut_at].substr(0, 9);
    for (int i = 0; i < 10; ++i) f.trash.add_item(f.gone(fmt::format("later/{}.jpg", i)));

    EXPECT_EQ(reconcile_delete_journals(f.trash, f.data).damaged, 1u);
    std::vector<std::string> listed = f.listed(batch);
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, moved);
    // The files after the cut are still in place, so they are dropped, not reported as missing.
    EXPECT_TRUE(f.listed(batch, "missing").empty());
  }
}

// An announced file trashed by hand after the purge was cut short is not the purge's: the
// settle looks no further than a moment past the journal's last write.
TEST(DeleteJournal, AnAnnouncedFileTrashedLongAfterIsNotClaimed) {
  struct Case {
    const char* name;
    std::chrono::seconds after_last_write;
    bool moved;
  };
  const Case cases[] = {
      {"the same second", std::chrono::seconds(0), true},
      {"within the grace", kSettleGrace, true},
      {"just past it", kSettleGrace + std::chrono::seconds(1), false},
      {"an hour later", std::chrono::hours(1), false},
  };
  constexpr std::uint64_t kStart = 1'700'000'000'000;
  // The last write is at second 1'700'000'030, and the grace of 5 s puts the limit at
  // 1'700'000'035. The limit itself still counts: an item trashed at ...035 is claimed, one at
  // ...036 is missing.
  const auto last_write = seconds_at(kStart) + std::chrono::seconds(30);
  Fixture f;
  std::string journal = R"({"batch_id":"delete-1","started_ms":1700000000000,"roots":[]})"
                        "\n";
  for (const Case& c : cases) {
    const std::string p = f.gone(std::string(c.name) + ".jpg");
    f.trash.add_item(p, last_write + c.after_last_write);
    journal += fmt::format(R"({{"pending":"{}","announced_ms":{}}})"
                           "\n",
                           p, kStart);
  }
  f.tmp.write("data/manifests/delete-delete-1.journal", journal);
  // Has to come after the journal is written, since writing sets the time to now. The limit would
  // then lie far beyond all four items, and each would be claimed.
  fs::last_write_time(f.journal(), std::chrono::file_clock::from_sys(last_write));

  const ReconcileSummary summary = reconcile_delete_journals(f.trash, f.data);
  EXPECT_EQ(summary.moved, 2u);
  const auto moved = f.listed();
  const auto missing = f.listed("delete-1", "missing");
  for (const Case& c : cases) {
    const std::string p = f.gone(std::string(c.name) + ".jpg");
    EXPECT_EQ(std::find(moved.begin(), moved.end(), p) != moved.end(), c.moved) << c.name;
    EXPECT_EQ(std::find(missing.begin(), missing.end(), p) != missing.end(), !c.moved) << c.name;
  }
}

// An announced file gone from its place is the purge's only when the trash took it no earlier
// than the announcement; a record's time has whole seconds, so that second counts.
TEST(DeleteJournal, ATrashItemOlderThanTheAnnouncementIsNotClaimed) {
  struct Case {
    const char* name;
    std::optional<std::chrono::seconds> trashed;  // after the announcement's second
    bool moved;
  };
  const Case cases[] = {
      {"an hour before", -std::chrono::hours(1), false},
      {"the second before", -std::chrono::seconds(1), false},
      {"in the same second", std::chrono::seconds(0), true},
      {"after", std::chrono::seconds(5), true},
      {"a record without a time", std::nullopt, true},
  };
  // The span starts at the announcement's whole second, 1'700'000'000. A file trashed at once is
  // recorded with that same second and is claimed; compared with the full .7 s it would look older
  // than its announcement.
  constexpr std::uint64_t kAnnounced = 1'700'000'000'700;  // .7 s past the second
  Fixture f;
  std::string journal = R"({"batch_id":"delete-1","started_ms":1700000000000,"roots":[]})"
                        "\n";
  for (const Case& c : cases) {
    const std::string p = f.gone(std::string(c.name) + ".jpg");
    std::optional<std::chrono::sys_seconds> deleted;
    if (c.trashed) deleted = seconds_at(kAnnounced) + *c.trashed;
    // The journal's modification time is left at the present, so the upper limit rules out none of
    // these items and only the lower one is tested.
    f.trash.items.push_back({p, f.tmp.write("trash/" + std::string(c.name), "12"), {}, deleted});
    journal += fmt::format(R"({{"pending":"{}","announced_ms":{}}})"
                           "\n",
                           p, kAnnounced);
  }
  f.tmp.write("data/manifests/delete-delete-1.journal", journal);

  LogCapture logs;
  const ReconcileSummary summary = reconcile_delete_journals(f.trash, f.data);
  EXPECT_EQ(summary.moved, 3u);
  EXPECT_EQ(summary.missing, 2u);
  const auto moved = f.listed();
  const auto missing = f.listed("delete-1", "missing");
  for (const Case& c : cases) {
    const std::string p = f.gone(std::string(c.name) + ".jpg");
    EXPECT_EQ(std::find(moved.begin(), moved.end(), p) != moved.end(), c.moved) << c.name;
    EXPECT_EQ(std::find(missing.begin(), missing.end(), p) != missing.end(), !c.moved) << c.name;
  }
  // An undamaged journal gives one INFO line. The two missing files are counted among those not
  // moved, hence "2 not moved (2 gone ...)".
  EXPECT_EQ(logs.messages(Level::Info),
            std::vector<std::string>{"interrupted delete delete-1 completed: 3 moved to the trash, "
                                     "2 not moved (2 gone from their place but not in the trash)"});
}

// The empty records a move cut short may leave are looked for under every announced file
// that the journal did not settle, from its announcement on.
TEST(DeleteJournal, EmptyRecordsAreAskedForUnderTheUnsettledFiles) {
  // Three files are announced, but "moved" and "failed" lines settle two of them, so the trash is
  // asked about `in_place` alone.
  Fixture f;
  const std::string in_place = f.photo("in-place.jpg");
  const std::string noted = f.gone("noted.jpg");
  const std::string refused = f.photo("refused.jpg");
  f.tmp.write("data/manifests/delete-delete-1.journal",
              R"({"batch_id":"delete-1","started_ms":1700000000000,"roots":[]})"
              "\n" +
                  fmt::format(R"({{"pending":"{}","announced_ms":1700000005000}})"
                              "\n",
                              in_place) +
                  pending(noted) + pending(refused) + R"({"moved":")" + noted +
                  R"(","size_bytes":5})" + "\n" + R"({"failed":")" + refused + "\"}\n");
  ASSERT_EQ(reconcile_delete_journals(f.trash, f.data).journals, 1u);
  ASSERT_EQ(f.trash.discard_asked.size(), 1u);
  EXPECT_EQ(f.trash.discard_asked[0].original, in_place);
  // The file's own announcement, 5 s after the start in the header, is what gets passed on; the
  // start is used only for a pending line without a time.
  EXPECT_EQ(f.trash.discard_asked[0].announced, seconds_at(1'700'000'005'000));
}

}  // namespace
}  // namespace zeph_core::action
