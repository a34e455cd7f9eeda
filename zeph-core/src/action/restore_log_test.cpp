/*
 * Puts the notes file into states a writer or reader cannot simply carry on from, then checks that
 * notes still come through. One test fills the name with something that cannot be opened and looks
 * at the outcome as the history lists it; the other cuts a line short and reads the notes back
 * directly. A fresh temporary data directory serves each case, so no notes carry over.
 */
#include "action/restore_log.h"

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "action/history.h"
#include "action/manifest.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;
using zeph_core::log::Level;
using zeph_testing::LogCapture;
using zeph_testing::TempDir;

// The statuses the history shows, by path.
std::vector<std::string> statuses(const fs::path& data) {
  std::vector<std::string> out;
  for (const auto& e : list_delete_manifests(data))
    out.push_back(e.path + "=" + e.status.value_or("moved"));
  return out;
}

// Matches by prefix, since what follows it varies. A missing `dir` makes the iterator throw, so
// the notes' folder must exist by then.
std::vector<fs::path> set_aside(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().native().starts_with("restored.jsonl.damaged-"))
      out.push_back(e.path());
  return out;
}

// Whatever holds the notes' name that is not a readable file of ours is set aside with a WARN,
// whether a listing or a restore meets it first, and the notes start afresh: a later restore
// shows as restored.
TEST(RestoreNotes, ADamagedNotesFileIsSetAsideAndMadeAfresh) {
  // Root passes over file modes, so the mode 0 case is refused only in an unprivileged process.
  zeph_testing::expect_unprivileged([] {
    struct Damage {
      const char* name;
      void (*make)(const fs::path& notes, const fs::path& elsewhere);
    };
    // Each state fails the open in open_notes in its own way: a folder cannot be opened for
    // writing, O_NOFOLLOW refuses a link even though its target is readable, and mode 0 denies
    // access.
    const Damage damages[] = {
        {"a folder", [](const fs::path& n, const fs::path&) { fs::create_directories(n / "x"); }},
        {"a link",
         [](const fs::path& n, const fs::path& elsewhere) { fs::create_symlink(elsewhere, n); }},
        {"a file we may not read",
         [](const fs::path& n, const fs::path&) {
           std::FILE* f = std::fopen(n.c_str(), "w");
           std::fputs("{}\n", f);
           std::fclose(f);
           ::chmod(n.c_str(), 0);
         }},
    };
    for (const Damage& damage : damages) {
      for (const bool listed_first : {true, false}) {
        SCOPED_TRACE(fmt::format("{}, {} first", damage.name, listed_first ? "listing" : "note"));
        TempDir tmp;
        const fs::path data = tmp / "data";
        // Two moves but a note for only one of them: the other must stay "moved", so a note marks
        // its own path and not the whole batch.
        ManifestBuilder manifest("delete-1");
        manifest.add_moved("/p/a.jpg", 1);
        manifest.add_moved("/p/b.jpg", 1);
        ASSERT_TRUE(write_manifest_file(data, "delete-1", manifest.text("20240101-000000")));
        const fs::path notes = restore_notes_file(data);
        const fs::path elsewhere = tmp.write("elsewhere.jsonl", "");
        // Neither the link nor the file case makes parent folders, so the manifest is written
        // before this.
        damage.make(notes, elsewhere);
        LogCapture logs;
        if (listed_first) {
          EXPECT_EQ(statuses(data), (std::vector<std::string>{"/p/a.jpg=moved", "/p/b.jpg=moved"}));
        }
        note_restored(data, "/p/b.jpg", "delete-1");
        EXPECT_EQ(statuses(data),
                  (std::vector<std::string>{"/p/a.jpg=moved", "/p/b.jpg=restored"}));
        const auto aside = set_aside(data / "manifests");
        ASSERT_EQ(aside.size(), 1u);
        const auto warns = logs.messages(Level::Warn);
        ASSERT_EQ(warns.size(), 1u) << warns.back();
        EXPECT_TRUE(warns[0].starts_with("damaged restore notes " + notes.native() + " ("))
            << warns[0];
        EXPECT_NE(warns[0].find("set aside as " + aside[0].native()), std::string::npos)
            << warns[0];
        struct stat st {};
        // lstat, because stat would follow a link left at the name and report its target as a
        // regular file.
        ASSERT_EQ(::lstat(notes.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(zeph_testing::read_file(elsewhere), "") << "a link's target is left alone";
        ::chmod(aside[0].c_str(), 0600);  // for the folder's removal
      }
    }
  });
}

// A note cut off mid-write (a power cut, a kill) does not swallow the next one.
TEST(RestoreNotes, ATornLastLineKeepsTheNextNote) {
  TempDir tmp;
  const fs::path data = tmp / "data";
  note_restored(data, "/p/a.jpg", "delete-1");
  {
    std::FILE* f = std::fopen(restore_notes_file(data).c_str(), "a");
    // No newline at the end, so the next note_restored finds an unfinished line and puts '\n'
    // before its own. The file then holds four lines, a, cut, b and c; the cut one fails to parse
    // and three notes are left.
    std::fputs(R"({"path":"/p/cut.jpg","restored_ts":"2024)", f);
    std::fclose(f);
  }
  note_restored(data, "/p/b.jpg", "delete-1");
  note_restored(data, "/p/c.jpg");
  const auto notes = read_restore_notes(data);
  std::vector<std::string> paths;
  for (const auto& n : notes) paths.push_back(n.path);
  EXPECT_EQ(paths, (std::vector<std::string>{"/p/a.jpg", "/p/b.jpg", "/p/c.jpg"}));
  ASSERT_EQ(notes.size(), 3u);
  EXPECT_EQ(notes[1].batch_id, "delete-1");
  EXPECT_EQ(notes[2].batch_id, std::nullopt);
  EXPECT_TRUE(set_aside(data / "manifests").empty()) << "a torn line is no damaged file";
}

}  // namespace
}  // namespace zeph_core::action
