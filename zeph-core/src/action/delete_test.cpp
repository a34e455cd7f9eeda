/*
 * Checks a delete from refusal to final manifest, running `delete_to_recycle_bin` against a fake
 * trash in a temporary folder. A delete passes its confirmation and scope checks, keeps a journal
 * under `data/manifests` while it moves files, and leaves a JSON manifest of what moved. The tests
 * steer it through the fake's `before_move` and `fail_paths`, or by putting obstacles at the names
 * it will use. They then compare the returned result, the progress calls, the log lines and the
 * files left on disk.
 */
#include "action/delete.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <regex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "action/manifest.h"
#include "log/panic.h"
#include "testing/fake_trash.h"
#include "testing/fresh_process.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;
using zeph_core::log::Level;
using zeph_testing::FakeTrash;
using zeph_testing::LogCapture;
using zeph_testing::TempDir;

// The world of one test: `photos` is the sole scan root, and `data` is only a path until something
// writes there, so a test can assert that a delete never made it. `progress` captures `this`, so a
// copied or moved Fixture would still record into the first one's `calls`; keep it where it was
// built.
struct Fixture {
  TempDir tmp;
  fs::path data = tmp / "data";
  std::vector<std::string> roots{(tmp / "photos").native()};
  FakeTrash trash;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
  DeleteProgressFn progress = [this](std::uint64_t d, std::uint64_t t) {
    calls.emplace_back(d, t);
  };

  // Writes the photo inside the scan root and returns its path in the string form the delete
  // takes. The default content is 5 bytes long.
  std::string photo(const std::string& name, std::string_view bytes = "jpeg!") {
    return tmp.write("photos/" + name, bytes).native();
  }
  // The batch id has a "delete-" of its own, so "delete-1" gives `delete-delete-1.json`.
  fs::path manifest(std::string_view batch = "delete-1") const {
    return data / "manifests" / ("delete-" + std::string(batch) + ".json");
  }
};

TEST(DeleteToRecycleBin, ConfirmationComesBeforeTheScope) {
  Fixture f;
  const std::vector<std::string> outside{"/elsewhere/a.jpg"};
  // This path would fail the scope check too, so the error shows which check runs first.
  EXPECT_EQ(delete_to_recycle_bin(f.trash, f.data, outside, false, f.roots, f.progress, "delete-1")
                .error(),
            "delete refused: not confirmed");
  EXPECT_EQ(delete_to_recycle_bin(f.trash, f.data, outside, true, f.roots, f.progress, "delete-1")
                .error(),
            "delete refused: 1 of 1 path(s) are outside the scanned folder\n  /elsewhere/a.jpg");
  // The photo exists and the delete is confirmed; only the list of roots is empty. No roots means
  // refusal, not an unlimited scope.
  const std::vector<std::string> one{f.photo("a.jpg")};
  EXPECT_EQ(delete_to_recycle_bin(f.trash, f.data, one, true, {}, f.progress, "delete-1").error(),
            "delete refused: no scan roots supplied (scope check cannot run)");
  // Covers all three refusals above: none of them reached the trash or reported progress.
  EXPECT_TRUE(f.trash.moved.empty());
  EXPECT_TRUE(f.calls.empty());
}

TEST(DeleteToRecycleBin, EmptyRequestIsSilent) {
  Fixture f;
  LogCapture logs;
  // Roots are empty here as well, yet this succeeds: a request for nothing is answered before the
  // missing roots can be refused.
  auto r = delete_to_recycle_bin(f.trash, f.data, {}, true, {}, f.progress, "delete-1");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, DeleteResult{});
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_TRUE(f.calls.empty());
  EXPECT_FALSE(fs::exists(f.data));
}

TEST(DeleteToRecycleBin, MixedResultsReportProgressForEveryPathAndWriteTheManifest) {
  Fixture f;
  const std::string a = f.photo("a.jpg", "12345");
  // Never created, so it lies within scope and fails only when its move is tried.
  const std::string gone = (f.tmp / "photos/gone.jpg").native();
  const std::vector<std::string> paths{a, gone};
  LogCapture logs;
  auto r = delete_to_recycle_bin(f.trash, f.data, paths, true, f.roots, f.progress, "delete-1");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (DeleteResult{1, {gone}}));
  // The failed path counts as progress too: 1 of 2 after the move, 2 of 2 after the failure. A
  // caller's progress bar thus reaches its end even when files fail.
  EXPECT_EQ(f.calls, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(logs.messages(Level::Info), (std::vector<std::string>{"moved to recycle bin: " + a,
                                                                  "delete done: 1 ok, 1 failed"}));
  EXPECT_EQ(logs.messages(Level::Error),
            (std::vector<std::string>{"delete failed " + gone + ": No such file or directory"}));

  const std::string text = zeph_testing::read_file(f.manifest());
  std::smatch m;
  // The stamp comes from the clock, so it is read out of the text and put back into the expected
  // one. That also proves `created_ts` and `moved_ts` are equal.
  ASSERT_TRUE(std::regex_search(text, m, std::regex("\"created_ts\": \"(\\d{8}-\\d{6})\"")));
  const std::string ts = m[1];
  // The item the move made is named, so that a restore puts back this one and no other.
  ASSERT_EQ(f.trash.items.size(), 1u);
  const TrashItem& item = f.trash.items.front();
  // Compared byte for byte: keys in alphabetical order, two spaces per level, no newline at the
  // end. The three `trash_` keys tie the entry to the item in the fake trash, whose first item is
  // file 1.
  EXPECT_EQ(text,
            "{\n"
            "  \"batch_id\": \"delete-1\",\n"
            "  \"created_ts\": \"" +
                ts +
                "\",\n"
                "  \"deleted\": [\n"
                "    {\n"
                "      \"batch_id\": \"delete-1\",\n"
                "      \"moved_ts\": \"" +
                ts +
                "\",\n"
                "      \"path\": \"" +
                a +
                "\",\n"
                "      \"size_bytes\": 5,\n"
                "      \"trash_deleted_s\": " +
                std::to_string(item.deleted->time_since_epoch().count()) +
                ",\n"
                "      \"trash_file\": \"/fake-trash/files/1\",\n"
                "      \"trash_file_id\": 1\n"
                "    }\n"
                "  ],\n"
                "  \"failed\": [\n"
                "    \"" +
                gone +
                "\"\n"
                "  ],\n"
                "  \"schema\": 1\n"
                "}");
  // Folder 0700 and file 0600: the manifest lists the user's paths, and other accounts get no
  // access to it.
  EXPECT_EQ(fs::status(f.data / "manifests").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status(f.manifest()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Only the manifest itself is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(f.data / "manifests"), fs::directory_iterator()),
            1);
}

TEST(DeleteToRecycleBin, ManifestEscapesAndEmptyFailedList) {
  ManifestBuilder m("delete-7");
  // The path holds a backslash followed by a quote, and each must come out escaped. No trash item
  // is given, so the entry must have no `trash_` keys at all.
  m.add_moved("/p/a\\\"b.jpg", 0);
  (void)m.text("20000101-000000");  // a rewrite restamps every entry
  // The stamp of the second call replaces the first in both places, a size of 0 is still written,
  // and an empty list stays on one line as `[]`.
  EXPECT_EQ(m.text("20240102-030405"),
            "{\n  \"batch_id\": \"delete-7\",\n  \"created_ts\": \"20240102-030405\",\n"
            "  \"deleted\": [\n    {\n      \"batch_id\": \"delete-7\",\n"
            "      \"moved_ts\": \"20240102-030405\",\n      \"path\": \"/p/a\\\\\\\"b.jpg\",\n"
            "      \"size_bytes\": 0\n    }\n  ],\n  \"failed\": [],\n  \"schema\": 1\n}");
}

TEST(DeleteToRecycleBin, AllFailingWritesNoManifest) {
  Fixture f;
  const std::vector<std::string> paths{f.photo("a.jpg"), f.photo("b.jpg")};
  // Both files exist and are in scope; the fake refuses them, so the failures come from the trash
  // itself.
  f.trash.fail_paths = {paths[0], paths[1]};
  LogCapture logs;
  auto r = delete_to_recycle_bin(f.trash, f.data, paths, true, f.roots, f.progress, "delete-1");
  ASSERT_TRUE(r.has_value());
  // Failed files do not make the call an error: it returns a result with 0 deleted and both paths,
  // in request order.
  EXPECT_EQ(*r, (DeleteResult{0, paths}));
  EXPECT_EQ(f.calls.back(), (std::pair<std::uint64_t, std::uint64_t>{2, 2}));
  EXPECT_TRUE(logs.contains("delete done: 0 ok, 2 failed"));
  // The folder itself must be absent, not just the manifest: a delete that moved nothing leaves no
  // trace there.
  EXPECT_FALSE(fs::exists(f.data / "manifests"));
}

// No move without a record to complete it from: a journal that cannot be made or written (a
// full disk, a file in its way) stops the delete before its next move, with a clear error and
// what moved so far in the manifest.
TEST(DeleteToRecycleBin, AJournalThatCannotBeWrittenStopsTheDelete) {
  // The file size limit and the signal setting belong to the whole process, so the cases run in
  // one of their own and cannot disturb other tests.
  zeph_testing::expect_in_fresh_process([] {
    ::signal(SIGXFSZ, SIG_IGN);  // a write past the size limit then fails with EFBIG
    // Holds the limits as they were at the start, and is what `lift` puts back.
    rlimit unlimited{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &unlimited), 0);
    // Lowers the soft limit alone. The hard limit stays, because a process without privileges
    // could not raise that again and `lift` would fail.
    const auto limit_writes = [&](rlim_t bytes) {
      rlimit lim = unlimited;
      lim.rlim_cur = bytes;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    };
    const auto lift = [&] { ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &unlimited), 0); };
    struct Case {
      const char* name;
      std::size_t moved;   // before it stopped
      const char* reason;  // in the error text
    };
    // The first three cases stop before any move. In the last, two files have moved by the time
    // the journal fails, so the manifest must account for them.
    const Case cases[] = {
        {"the data folder is a file", 0, "the folder cannot be made"},
        {"a folder holds the journal's name", 0, "Is a directory"},
        {"the announcement does not fit", 0, "File too large"},
        {"a note after the second move does not fit", 2, "File too large"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Fixture f;
      const std::vector<std::string> paths{f.photo("a.jpg"), f.photo("b.jpg"), f.photo("c.jpg"),
                                           f.photo("d.jpg")};
      const fs::path journal = f.data / "manifests/delete-delete-1.journal";
      const std::string name(c.name);
      // A file where the data folder should be: no `manifests` folder can be made below it.
      if (name.starts_with("the data folder")) f.tmp.write("data", "a file");
      // Opening a folder for writing fails with EISDIR, the "Is a directory" this case expects.
      if (name.starts_with("a folder")) fs::create_directories(journal);
      if (name.starts_with("the announcement")) {
        // The header fits (its start time has 13 digits), the paths do not.
        limit_writes(
            std::string(R"({"batch_id":"delete-1","started_ms":1234567890123,"roots":[")").size() +
            f.roots[0].size() + 4);
      }
      // Set just before the second move, the limit equals the journal's current size, so not one
      // more byte can be appended. The move of `b.jpg` still goes through and the note about it
      // fails, which gives 2 moved files and not 1.
      if (name.starts_with("a note"))
        f.trash.before_move = [&](const std::string& p) {
          if (p == paths[1]) limit_writes(fs::file_size(journal));
        };
      std::vector<std::uint64_t> done;
      // Relies on progress being reported after the note. If it came first, the limit would
      // already be lifted, the note would fit and the delete would not stop.
      const auto progress = [&](std::uint64_t d, std::uint64_t) {
        lift();  // the manifest of what moved still fits
        done.push_back(d);
      };
      LogCapture logs;
      const auto r =
          delete_to_recycle_bin(f.trash, f.data, paths, true, f.roots, progress, "delete-1");
      // Without a move progress is never called, so the limit must be lifted here or it would
      // carry over into the checks and the next case.
      lift();
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with("delete stopped: its journal cannot be written ("))
          << r.error();
      EXPECT_NE(r.error().find(c.reason), std::string::npos) << r.error();
      // The count tells the user where the delete stopped; with 2 moved, `c.jpg` and `d.jpg` are
      // still in place.
      EXPECT_TRUE(r.error().ends_with(fmt::format(
          "); {} of 4 files were moved to the trash, the others were left in place", c.moved)))
          << r.error();
      EXPECT_EQ(f.trash.moved.size(), c.moved);
      // The move whose note failed is reported as progress too, so both counts agree.
      EXPECT_EQ(done.size(), c.moved);
      // Logged once, in the same words the caller gets.
      EXPECT_EQ(logs.messages(Level::Error), std::vector<std::string>{r.error()});
      if (c.moved > 0) {
        const auto rows = manifest_history_rows(zeph_testing::read_file(f.manifest()));
        ASSERT_TRUE(rows.has_value());
        EXPECT_EQ(rows->size(), c.moved);
        EXPECT_FALSE(fs::exists(journal)) << "the manifest holds every move";
      } else {
        EXPECT_FALSE(fs::exists(f.manifest()));
        // In the folder case the name is still taken by the folder the test made, so the journal's
        // absence cannot be checked there.
        if (!name.starts_with("a folder")) {
          EXPECT_FALSE(fs::exists(journal));
        }
      }
    }
  });
}

TEST(DeleteToRecycleBin, ManifestCreateAndWriteFailuresAreWarnings) {
  Fixture f;
  // The temporary name carries the process id, so the test has to build it the same way to be in
  // its way.
  const fs::path dir = f.data / "manifests";
  // Something already sits at the temporary name, then at the final name.
  fs::create_directories(dir / (".delete-delete-1.json." + std::to_string(::getpid()) + ".tmp"));
  const std::vector<std::string> paths{f.photo("a.jpg")};
  {
    LogCapture logs;
    auto r = delete_to_recycle_bin(f.trash, f.data, paths, true, f.roots, f.progress, "delete-1");
    // The photo has already moved, so a manifest that cannot be written must not turn the delete
    // into an error.
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(logs.messages(Level::Warn),
              (std::vector<std::string>{"delete manifest create failed: Is a directory"}));
  }
  fs::remove(dir / (".delete-delete-1.json." + std::to_string(::getpid()) + ".tmp"));
  // With the temporary name free again, the manifest gets one step further and fails at its final
  // name, which a folder holds. The warning therefore says "write failed" and no longer "create
  // failed".
  fs::create_directories(dir / "delete-delete-1.json/occupied");
  const std::vector<std::string> more{f.photo("b.jpg")};
  LogCapture logs;
  auto r = delete_to_recycle_bin(f.trash, f.data, more, true, f.roots, f.progress, "delete-1");
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->deleted, 1u);
  ASSERT_EQ(logs.messages(Level::Warn).size(), 1u);
  EXPECT_TRUE(logs.messages(Level::Warn)[0].starts_with("delete manifest write failed: "));
  // The temporary file does not stay behind; the journal does, for the next start to write
  // the record that could not be written now.
  std::vector<std::string> names;
  // A directory iterator gives no fixed order, hence the sort before comparing.
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  // The `.json` name is the folder put there above, not a manifest.
  EXPECT_EQ(names, (std::vector<std::string>{"delete-delete-1.journal", "delete-delete-1.json"}));
}

TEST(DeleteToRecycleBin, AnExceptionInTheLoopStillLeavesTheManifest) {
  // An ordinary exception and a panic, which is no std::exception.
  const std::function<void()> throwers[] = {[] { throw std::runtime_error("boom"); },
                                            [] { throw zeph::Panic("boom", "here:1"); }};
  for (const auto& thrower : throwers) {
    Fixture f;
    const std::vector<std::string> paths{f.photo("a.jpg"), f.photo("b.jpg"), f.photo("c.jpg")};
    // Throws before the third move, so exactly two files have moved when the loop is left.
    f.trash.before_move = [&](const std::string& p) {
      if (p == paths[2]) thrower();
    };
    bool thrown = false;
    // `catch (...)` is needed for the panic, and reaching it shows that the delete passes the
    // exception on instead of swallowing it.
    try {
      (void)delete_to_recycle_bin(f.trash, f.data, paths, true, f.roots, f.progress, "delete-1");
    } catch (...) {
      thrown = true;
    }
    EXPECT_TRUE(thrown);
    const auto rows = manifest_history_rows(zeph_testing::read_file(f.manifest()));
    ASSERT_TRUE(rows.has_value());
    // The manifest was written on the way out: it has the two finished moves, in order, and not
    // the file whose move never began.
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].path, paths[0]);
    EXPECT_EQ((*rows)[1].path, paths[1]);
  }
}

// Rewritten after 200 moves and each time the count doubles: the history shows at least half
// of what moved, and the rewrites cost no more than twice the last.
TEST(DeleteToRecycleBin, LongDeleteRewritesItsManifestAsItGoes) {
  // 1700 files carry the delete past the rewrites at 200, 400, 800 and 1600 entries. Those write
  // 3000 entries together, less than twice 1600.
  Fixture f;
  std::vector<std::string> paths;
  for (int i = 0; i < 1700; ++i) paths.push_back(f.photo(std::to_string(i) + ".jpg"));
  // Indexes start at 0, so `before_move` is also the number of moves already done at that point.
  struct Probe {
    std::size_t before_move;  // counted from 0
    std::size_t on_disk;      // manifest entries on disk then
  };
  // Pairs around each step: after 199 moves nothing is on disk, after 200 all 200 are. After 600
  // the file still shows 400, since the next rewrite waits for 800.
  const Probe probes[] = {{199, 0},   {200, 200},  {400, 400},   {600, 400},
                          {800, 800}, {1200, 800}, {1600, 1600}, {1699, 1600}};
  std::vector<std::string> seen, expected;
  for (const Probe& p : probes) expected.push_back(fmt::format("{}: {}", p.before_move, p.on_disk));
  std::size_t next = 0;
  f.trash.before_move = [&](const std::string& p) {
    // One running index is enough because paths are moved in request order; the probes must stay
    // in ascending order. The bounds check comes first, as `next` ends one past the last probe.
    if (next < std::size(probes) && p == paths[probes[next].before_move]) {
      const auto rows = manifest_history_rows(zeph_testing::read_file(f.manifest()));
      seen.push_back(fmt::format("{}: {}", probes[next++].before_move, rows ? rows->size() : 0));
    }
  };
  auto r = delete_to_recycle_bin(f.trash, f.data, paths, true, f.roots, f.progress, "delete-1");
  ASSERT_TRUE(r.has_value());
  // Comparing text lets a failure show the counts, and a probe never reached shows up as a missing
  // line.
  EXPECT_EQ(seen, expected);
  // The end of the delete writes once more, so the last 100 moves are not lost to the doubling.
  EXPECT_EQ(manifest_history_rows(zeph_testing::read_file(f.manifest()))->size(), 1700u);
}

}  // namespace
}  // namespace zeph_core::action
