// The real GIO trash under a temporary HOME: no display, no session bus, local VFS only.
#include "platform/freedesktop_trash.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <set>

#include <fmt/format.h>

#include "action/delete.h"
#include "action/history.h"
#include "action/journal.h"
#include "action/manifest.h"
#include "action/restore.h"
#include "platform/trash_info.h"
#include "testing/fresh_process.h"
#include "testing/temp_dir.h"

namespace zeph_app::platform {
namespace {

namespace fs = std::filesystem;
namespace action = zeph_core::action;
using zeph_testing::read_file;
using zeph_testing::TempDir;

// Must run before the first GLib call of the process: GLib caches these folders. So each
// test makes its checks in a process of its own.
void isolate(const TempDir& tmp) {
  ::setenv("HOME", (tmp / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (tmp / "home/.local/share").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (tmp / "home/.config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (tmp / "home/.cache").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::setenv("TZ", "UTC", 1);
  for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "USERPROFILE"})
    ::unsetenv(v);
  fs::create_directories(tmp / "home");
}

fs::path trash_root(const TempDir& tmp) {
  return tmp / "home/.local/share/Trash";
}

std::set<std::string> trashed_originals(const TempDir& tmp) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(trash_root(tmp) / "info", ec))
    if (auto info = parse_trash_info(read_file(e.path())))
      if (fs::exists(trash_root(tmp) / "files" / e.path().stem())) out.insert(info->path);
  return out;
}

TEST(FreedesktopTrash, MoveListRestoreWithTheRealTrash) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    const std::vector<std::string> paths{tmp.write("photos/a b.jpg", "one").native(),
                                         tmp.write("photos/50%.jpg", "two").native(),
                                         tmp.write("photos/sub/x+y.jpg", "three").native()};
    const std::vector<std::string> roots{(tmp / "photos").native()};
    FreedesktopTrash trash;

    auto r = action::delete_to_recycle_bin(trash, tmp / "data", paths, true, roots, {}, "delete-1");
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->deleted, 3u);
    EXPECT_TRUE(r->failed.empty());
    for (const auto& p : paths) EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(trashed_originals(tmp), std::set<std::string>(paths.begin(), paths.end()));
    EXPECT_EQ(read_file(trash_root(tmp) / "files/a b.jpg"), "one");
    EXPECT_NE(read_file(trash_root(tmp) / "info/50%.jpg.trashinfo")
                  .find("Path=" + tmp.path().native() + "/photos/50%25.jpg\n"),
              std::string::npos)
        << "Path= is stored escaped";

    const auto listed = trash.list();
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(listed->size(), 3u);
    // The manifest names the item each move made.
    const std::string manifest = read_file(tmp / "data/manifests/delete-delete-1.json");
    EXPECT_NE(
        manifest.find("\"trash_file\": \"" + (trash_root(tmp) / "files/a b.jpg").native() + "\""),
        std::string::npos)
        << manifest;

    const auto history = action::list_delete_manifests(tmp / "data");
    ASSERT_EQ(history.size(), 3u);
    std::set<std::string> history_paths;
    for (const auto& e : history) history_paths.insert(e.path);
    EXPECT_EQ(history_paths, std::set<std::string>(paths.begin(), paths.end()));

    // Restore one; its folder is gone meanwhile and comes back.
    fs::remove(tmp / "photos/sub");
    ASSERT_TRUE(action::restore_from_recycle_bin(trash, tmp / "data", paths[2]).has_value());
    EXPECT_EQ(read_file(paths[2]), "three");
    EXPECT_FALSE(fs::exists(trash_root(tmp) / "info/x+y.jpg.trashinfo"));
    EXPECT_EQ(action::restore_from_recycle_bin(trash, tmp / "data", paths[2]).error(),
              "file not in system trash: " + paths[2]);

    // A new file took the old one's place: both stay as they are.
    tmp.write("photos/50%.jpg", "newcomer");
    EXPECT_EQ(action::restore_from_recycle_bin(trash, tmp / "data", paths[1]).error(),
              "restore failed: File exists");
    EXPECT_EQ(read_file(paths[1]), "newcomer");
    EXPECT_EQ(read_file(trash_root(tmp) / "files/50%.jpg"), "two");

    // Through the lexically canonical form GIO recorded.
    ASSERT_TRUE(action::restore_from_recycle_bin(trash, tmp / "data",
                                                 (tmp / "photos/./sub/../a b.jpg").native())
                    .has_value());
    EXPECT_EQ(read_file(paths[0]), "one");
    EXPECT_EQ(action::list_delete_manifests(tmp / "data").size(), 3u) << "manifests are kept";
  });
}

// The user trashes a later file of the same path with the file manager: the restore puts back
// the purge's own, and says so when that one was emptied, even though the trash gave the
// user's file its freed name.
TEST(FreedesktopTrash, RestoreTakesTheItemItsOwnMoveMade) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    FreedesktopTrash trash;
    const fs::path data = tmp / "data";
    const std::string p = (tmp / "photos/IMG_0001.jpg").native();
    const std::vector<std::string> paths{p}, roots{(tmp / "photos").native()};
    const auto purge = [&](const char* content, const char* batch) {
      tmp.write("photos/IMG_0001.jpg", content);
      const auto r = action::delete_to_recycle_bin(trash, data, paths, true, roots, {}, batch);
      ASSERT_TRUE(r && r->deleted == 1);
    };
    const auto users_own = [&](const char* content) {
      tmp.write("photos/IMG_0001.jpg", content);
      ASSERT_TRUE(FreedesktopTrash().move(p).has_value());  // the file manager's move
    };
    const auto status = [&] {  // in name order
      std::multiset<std::string> statuses;
      for (const auto& e : action::list_delete_manifests(data))
        statuses.insert(e.status.value_or("moved"));
      std::string out;
      for (const auto& st : statuses) out += st + " ";
      return out;
    };
    const fs::path files = trash_root(tmp) / "files";

    purge("ours", "delete-1");
    users_own("theirs");
    ASSERT_TRUE(action::restore_from_recycle_bin(trash, data, p).has_value());
    EXPECT_EQ(read_file(p), "ours");
    EXPECT_EQ(read_file(files / "IMG_0001.2.jpg"), "theirs");
    EXPECT_EQ(status(), "restored ");

    fs::remove(p);
    purge("ours again", "delete-2");
    ASSERT_EQ(read_file(files / "IMG_0001.jpg"), "ours again");
    // The user empties it, then trashes a new file of the path, which takes the freed name.
    fs::remove(files / "IMG_0001.jpg");
    fs::remove(trash_root(tmp) / "info/IMG_0001.jpg.trashinfo");
    users_own("theirs again");
    ASSERT_EQ(read_file(files / "IMG_0001.jpg"), "theirs again");
    EXPECT_EQ(action::restore_from_recycle_bin(trash, data, p).error(),
              "the moved file is no longer in the trash: " + p);
    EXPECT_FALSE(fs::exists(p));
    EXPECT_EQ(read_file(files / "IMG_0001.jpg"), "theirs again");
    EXPECT_EQ(read_file(files / "IMG_0001.2.jpg"), "theirs");
    EXPECT_EQ(status(), "moved restored ");
  });
}

// GIO makes a move's record empty, then fills it, then moves the file: a kill in between
// leaves a record of nothing, which other trash readers report as broken. The next start
// removes it when it is one of the interrupted delete's files, and touches no other record.
TEST(FreedesktopTrash, AnEmptyRecordLeftByAKillIsRemovedAtCompletion) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    FreedesktopTrash trash;
    const fs::path info = trash_root(tmp) / "info";
    const fs::path files = trash_root(tmp) / "files";
    ASSERT_TRUE(trash.move(tmp.write("photos/other.jpg", "x")).has_value());  // a trash in use
    const std::vector<std::string> roots{(tmp / "photos").native()};
    const std::vector<std::string> pending{tmp.write("photos/a.jpg", "a").native(),
                                           tmp.write("photos/c.jpg", "c").native(),
                                           tmp.write("photos/d.jpg", "d").native()};
    {
      action::DeleteJournal journal(tmp / "data", "delete-1", roots);
      journal.announce(pending);
    }  // killed
    for (const char* name : {"a.jpg", "a.2.jpg", "b.jpg", "c.jpg", "d.jpg"})
      tmp.write(fs::relative(info / (std::string(name) + ".trashinfo"), tmp.path()).native(), "");
    tmp.write(fs::relative(files / "c.jpg", tmp.path()).native(), "someone's c");
    // d's record was made an hour before the delete announced d: not the delete's.
    const struct timespec old[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (info / "d.jpg.trashinfo").c_str(), old, 0), 0);

    const auto summary = action::reconcile_delete_journals(trash, tmp / "data");
    EXPECT_EQ(summary.journals, 1u);
    EXPECT_EQ(summary.not_moved, 3u);
    for (const char* gone : {"a.jpg", "a.2.jpg"})
      EXPECT_FALSE(fs::exists(info / (std::string(gone) + ".trashinfo"))) << gone;
    for (const char* kept : {"b.jpg", "c.jpg", "d.jpg", "other.jpg"})
      EXPECT_TRUE(fs::exists(info / (std::string(kept) + ".trashinfo"))) << kept;
    for (const auto& p : pending) EXPECT_TRUE(fs::exists(p)) << p;
  });
}

TEST(FreedesktopTrash, FailedMovesNeverDelete) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    FreedesktopTrash trash;
    auto missing = trash.move(tmp / "photos/none.jpg");
    ASSERT_FALSE(missing.has_value());
    EXPECT_FALSE(missing.error().empty());

    // A file the trash cannot take (its folder is not writable for the rename) stays put.
    if (::geteuid() != 0) {
      const fs::path kept = tmp.write("locked/keep.jpg", "keep");
      fs::permissions(tmp / "locked", fs::perms::owner_read | fs::perms::owner_exec);
      EXPECT_FALSE(trash.move(kept).has_value());
      fs::permissions(tmp / "locked", fs::perms::owner_all);
      EXPECT_EQ(read_file(kept), "keep");
    }
  });
}

TEST(FreedesktopTrash, TopdirTrashItemsRestoreRelativeToTheirTop) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    const fs::path top = tmp / "mnt";
    const fs::path root = top / (".Trash-" + std::to_string(::getuid()));
    tmp.write("mnt/.Trash-" + std::to_string(::getuid()) + "/files/p.jpg", "pic");
    tmp.write("mnt/.Trash-" + std::to_string(::getuid()) + "/info/p.jpg.trashinfo",
              "[Trash Info]\nPath=album/p.jpg\nDeletionDate=2024-01-01T00:00:00\n");
    FreedesktopTrash trash([&] {
      std::vector<TrashDir> dirs{{home_trash_dir(), {}}};
      for (auto& d : topdir_trash_dirs(top, ::getuid())) dirs.push_back(d);
      return dirs;
    });
    // A record without its file is left out.
    tmp.write("mnt/.Trash-" + std::to_string(::getuid()) + "/info/orphan.jpg.trashinfo",
              "[Trash Info]\nPath=album/orphan.jpg\nDeletionDate=2025-01-01T00:00:00\n");
    const auto listed = trash.list();
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ(listed->front().original, top / "album/p.jpg");
    // Moved by a delete whose manifest names no trash item: the item trashed while it ran.
    tmp.write("data/manifests/delete-delete-1.json",
              R"({"created_ts":"20240101-000001","deleted":[{"path":")" +
                  (top / "album/p.jpg").native() + R"("}],"failed":[],"schema":1})");
    ASSERT_TRUE(
        action::restore_from_recycle_bin(trash, tmp / "data", (top / "album/p.jpg").native())
            .has_value());
    EXPECT_EQ(read_file(top / "album/p.jpg"), "pic");
  });
}

TEST(FreedesktopTrash, UnreadableHomeTrashIsAListError) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    fs::create_directories(trash_root(tmp));
    fs::create_symlink("info", trash_root(tmp) / "info");  // a loop: unreadable even for root
    FreedesktopTrash trash;
    tmp.write("data/manifests/delete-delete-1.json",
              R"({"created_ts":"20240101-000001","deleted":[{"path":"/x.jpg"}]})");
    EXPECT_EQ(action::restore_from_recycle_bin(trash, tmp / "data", "/x.jpg").error(),
              "trash list failed: " + (trash_root(tmp) / "info").native() +
                  ": Too many levels of symbolic links");
  });
}

// Runs a purge of `paths` in a child process with the real trash and kills it as it reports
// `kill_at` files handled.
void purge_killed_at(const std::vector<std::string>& paths, const std::vector<std::string>& roots,
                     const fs::path& data, const std::string& batch, std::uint64_t kill_at) {
  int progress_pipe[2];
  ASSERT_EQ(::pipe(progress_pipe), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(progress_pipe[0]);
    FreedesktopTrash trash;
    (void)action::delete_to_recycle_bin(
        trash, data, paths, true, roots,
        [&](std::uint64_t done, std::uint64_t) {
          if (done == kill_at) {
            const char c = 'k';
            (void)!::write(progress_pipe[1], &c, 1);
            for (;;) ::pause();  // wait for the kill
          }
        },
        batch);
    ::_exit(0);
  }
  ::close(progress_pipe[1]);
  char c = 0;
  ASSERT_EQ(::read(progress_pipe[0], &c, 1), 1);
  ::close(progress_pipe[0]);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
}

// A process killed in the middle of a long delete leaves a manifest naming only trashed
// files and missing at most the moves since the last rewrite.
TEST(FreedesktopTrash, KilledDeleteLeavesAManifest) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    std::vector<std::string> paths;
    for (int i = 0; i < 500; ++i)
      paths.push_back(tmp.write("photos/p" + std::to_string(i) + ".jpg", "x").native());
    const std::vector<std::string> roots{(tmp / "photos").native()};
    constexpr std::uint64_t kKillAt = 350;
    purge_killed_at(paths, roots, tmp / "data", "delete-killed", kKillAt);

    std::size_t moved = 0;
    for (const auto& p : paths) moved += fs::exists(p) ? 0 : 1;
    EXPECT_EQ(moved, kKillAt);
    const auto rows =
        action::manifest_history_rows(read_file(tmp / "data/manifests/delete-delete-killed.json"));
    ASSERT_TRUE(rows.has_value());
    const auto in_trash = trashed_originals(tmp);
    for (const auto& row : *rows) EXPECT_TRUE(in_trash.contains(row.path)) << row.path;
    EXPECT_LE(moved - rows->size(), action::kManifestCheckpointMoves);
    EXPECT_GE(rows->size(), action::kManifestCheckpointMoves);
  });
}

// A purge of 800 photos killed at 300 moved, its journal then cut to two thirds or filled with
// random bytes: the next start lists the photos the purge moved that the journal and the
// manifest still name (every one when its announcements survive) and nothing else, and keeps
// the damaged journal aside.
TEST(FreedesktopTrash, AKilledPurgeWithADamagedJournalListsOnlyItsOwnMoves) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    std::vector<std::string> paths;
    for (int i = 0; i < 800; ++i)
      paths.push_back(tmp.write(fmt::format("photos/p{}.jpg", i), "x").native());
    const std::vector<std::string> roots{(tmp / "photos").native()};
    const std::string batch =
        fmt::format("delete-{}-0001", std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
    purge_killed_at(paths, roots, tmp / "data", batch, 300);
    std::set<std::string> moved;
    for (const auto& p : paths)
      if (!fs::exists(p)) moved.insert(p);
    ASSERT_EQ(moved.size(), 300u);

    const fs::path kept = tmp / "kept-manifests";
    fs::copy(tmp / "data/manifests", kept);
    const std::string journal_name = "delete-" + batch + ".journal";
    std::mt19937 random(60);  // the seed, should a case fail
    for (const char* damage : {"cut to two thirds", "filled with random bytes"}) {
      SCOPED_TRACE(fmt::format("{} (seed 60)", damage));
      const fs::path data = tmp / fmt::format("data-{}", damage[0]);
      fs::create_directories(data);
      fs::copy(kept, data / "manifests", fs::copy_options::recursive);
      const fs::path journal = data / "manifests" / journal_name;
      const auto size = fs::file_size(journal);
      if (damage[0] == 'c') {
        fs::resize_file(journal, size * 2 / 3);
      } else {
        std::string bytes(size, '\0');
        for (char& b : bytes) b = static_cast<char>(random() & 0xff);
        std::ofstream(journal, std::ios::binary | std::ios::trunc) << bytes;
      }
      FreedesktopTrash trash([] { return std::vector<TrashDir>{{home_trash_dir(), {}}}; });
      const auto summary = action::reconcile_delete_journals(trash, data);
      EXPECT_EQ(summary.damaged, 1u);
      std::set<std::string> listed;
      for (const auto& e : action::list_delete_manifests(data)) listed.insert(e.path);
      if (damage[0] == 'c') {
        EXPECT_EQ(listed, moved);
      }
      for (const auto& p : listed) EXPECT_TRUE(moved.contains(p)) << "never moved: " << p;
      EXPECT_GE(listed.size(), action::kManifestCheckpointMoves);
      EXPECT_FALSE(fs::exists(journal));
      std::size_t aside = 0;
      for (const auto& e : fs::directory_iterator(data / "manifests"))
        aside += e.path().filename().native().starts_with(journal_name + ".damaged-") ? 1 : 0;
      EXPECT_EQ(aside, 1u);
    }
  });
}

// Small files by plain system calls: thousands of them stay quick under the sanitizers.
void write_small(const std::string& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

std::string read_small(const std::string& path) {
  char buf[256];
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// A purge killed at any instant loses no record: after the next start has completed it,
// every photo is in its place, or in the trash and listed by the history, and each listed one
// is put back by its restore. The child is killed as soon as it reports the move count of
// the point, so the kill lands wherever the purge is by then: inside a move, between a move
// and its note, while a batch is announced or the manifest rewritten.
TEST(FreedesktopTrash, APurgeKilledAtAnyInstantIsCompletedAtTheNextStart) {
  zeph_testing::expect_in_fresh_process([] {
    TempDir tmp;
    isolate(tmp);
    constexpr std::size_t kFiles = 2000;
    // Inside the first announced batch (no manifest yet), just past the first manifest rewrite,
    // near the end.
    const std::size_t kill_points[] = {20, 250, 1990};
    for (std::size_t round = 0; round < std::size(kill_points); ++round) {
      const std::size_t kill_at = kill_points[round];
      SCOPED_TRACE("killed after " + std::to_string(kill_at) + " moves");
      const fs::path photos = tmp / ("photos" + std::to_string(round));
      const fs::path data = tmp / ("data" + std::to_string(round));
      std::vector<std::string> paths;
      fs::create_directories(photos);
      for (std::size_t i = 0; i < kFiles; ++i) {
        paths.push_back((photos / fmt::format("p{:04}.jpg", i)).native());
        write_small(paths.back(), fmt::format("photo {} {}", round, i));
      }
      const std::vector<std::string> roots{photos.native()};

      int progress_pipe[2];
      ASSERT_EQ(::pipe(progress_pipe), 0);
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        ::close(progress_pipe[0]);
        const char started = 's';
        (void)!::write(progress_pipe[1], &started, 1);
        FreedesktopTrash trash;
        (void)action::delete_to_recycle_bin(
            trash, data, paths, true, roots,
            [&](std::uint64_t, std::uint64_t) {
              const char c = 'm';
              (void)!::write(progress_pipe[1], &c, 1);
            },
            "delete-" + std::to_string(round));
        ::_exit(0);
      }
      ::close(progress_pipe[1]);
      std::size_t reported = 0;
      bool killed = false;
      char c = 0;
      while (::read(progress_pipe[0], &c, 1) == 1) {
        if (c == 'm') ++reported;
        if (reported >= kill_at) {
          killed = ::kill(child, SIGKILL) == 0;
          break;
        }
      }
      ::close(progress_pipe[0]);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      EXPECT_TRUE(killed);
      if (!WIFSIGNALED(status)) std::printf("the purge ended before its kill\n");

      // The next start (the photos lie where the home trash takes them).
      FreedesktopTrash trash([] { return std::vector<TrashDir>{{home_trash_dir(), {}}}; });
      (void)action::reconcile_delete_journals(trash, data);
      EXPECT_FALSE(fs::exists(data / fmt::format("manifests/delete-delete-{}.journal", round)));
      std::set<std::string> listed;
      for (const auto& e : action::list_delete_manifests(data)) listed.insert(e.path);
      const auto in_trash = trashed_originals(tmp);
      std::size_t moved = 0;
      for (const auto& p : paths) {
        if (fs::exists(p)) {
          EXPECT_FALSE(listed.contains(p)) << "listed but never moved: " << p;
          continue;
        }
        ++moved;
        EXPECT_TRUE(in_trash.contains(p)) << "gone, and not in the trash: " << p;
        EXPECT_TRUE(listed.contains(p)) << "in the trash, but not in the history: " << p;
      }
      EXPECT_EQ(listed.size(), moved);
      EXPECT_GE(moved, kill_at);
      std::printf("killed after %zu reported moves: %zu moved, %zu listed\n", kill_at, moved,
                  listed.size());

      // Each listed photo comes back: one in sixteen through the restore the page calls, the
      // others by the same move back from one listing (a search per file would make the test
      // slow, not the restore surer).
      std::set<std::string> back;
      std::size_t n = 0;
      for (const auto& p : listed) {
        if (n++ % 16 != 0) continue;
        const auto restored = action::restore_from_recycle_bin(trash, data, p);
        EXPECT_TRUE(restored.has_value()) << p << ": " << restored.error();
        back.insert(p);
      }
      const auto items = trash.list();
      ASSERT_TRUE(items.has_value()) << items.error();
      for (const auto& item : *items) {
        if (!listed.contains(item.original.native()) || back.contains(item.original.native()))
          continue;
        const auto restored = trash.restore(item);
        EXPECT_TRUE(restored.has_value()) << item.original << ": " << restored.error();
        back.insert(item.original.native());
      }
      EXPECT_EQ(back, listed);
      for (std::size_t i = 0; i < kFiles; ++i)
        ASSERT_EQ(read_small(paths[i]), fmt::format("photo {} {}", round, i)) << paths[i];
    }
  });
}

}  // namespace
}  // namespace zeph_app::platform
