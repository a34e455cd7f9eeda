// The diagnostics archive, read back with Python's zipfile: entries, order, bytes, method,
// times, and where the archive goes.
#include "commands/diagnostics_archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/value.h"
#include "testing/command_app.h"

namespace {

namespace fs = std::filesystem;
using zeph_app::commands::ArchiveSteps;
using zeph_app::commands::export_diagnostics_zip;
using zeph_testing::CommandApp;

// What Python makes of an archive, and what it says the system note must hold.
struct ZipView {
  // The field order counts: read_zip fills an entry by position.
  struct Entry {
    std::string name;
    std::string bytes;  // Latin-1 round trip of the raw bytes
    std::int64_t method = -1;
    // Six numbers as zipfile gives them: year, month, day, hour, minute, second.
    std::vector<std::int64_t> date_time;
  };
  std::vector<Entry> entries;
  std::string expected_system_note;
};

// Runs as a script with the archive's path as its argument. testzip() re-reads the entries and
// gives the name of the first corrupt one, or None, which arrives as JSON null. Latin-1 maps a
// byte to the code point of the same value, so binary content survives the trip through JSON text.
constexpr const char* kReader = R"PY(
import json, os, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    bad = z.testzip()
    entries = [{"name": i.filename, "bytes": z.read(i).decode("latin-1"),
                "method": i.compress_type, "date_time": list(i.date_time)} for i in z.infolist()]
u = os.uname()
note = "OS: %s\nARCH: %s\nCPUs: %d\n" % (u.sysname.lower(), u.machine, len(os.sched_getaffinity(0)))
print(json.dumps({"bad": bad, "entries": entries, "system": note}))
)PY";

// Turns code points U+0000 to U+00FF back into single bytes. The text must hold nothing above
// U+00FF and no cut-off sequence, since the second byte is read without a check.
std::string latin1_to_bytes(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else {  // two-byte form of U+0080..U+00FF
      // The lead byte gives the top two bits and the next byte the low six: C3 A9 becomes 0xC0 |
      // 0x29 = 0xE9. The increment also steps over that second byte.
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F)));
    }
  }
  return out;
}

// The value must be an integer: when it is not held as unsigned, the signed form is dereferenced
// unchecked.
std::int64_t int_of(const zeph_core::json::Value& v) {
  if (const auto* u = v.as_u64()) return static_cast<std::int64_t>(*u);
  return *v.as_i64();
}

// Needs python3 on the PATH, and paths without a single quote, as the shell command quotes them
// that way. When the output does not parse, the failure is recorded and an empty view returned, so
// a caller's check of the entry count fails too.
ZipView read_zip(const zeph_testing::TempDir& tmp, const fs::path& zip) {
  const fs::path script = tmp.write("reader.py", kReader);
  const fs::path out = tmp / "zip.json";
  const std::string command =
      "python3 '" + script.native() + "' '" + zip.native() + "' > '" + out.native() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  const auto doc = zeph_core::json::parse_value(zeph_testing::read_file(out));
  ZipView view;
  if (!doc) {
    ADD_FAILURE() << "python gave no JSON";
    return view;
  }
  EXPECT_TRUE(doc->find("bad")->is_null()) << "CRC check failed";
  for (const auto& e : *doc->find("entries")->as_array()) {
    // The name stays UTF-8 as parsed; just the content went through Latin-1 and has to be turned
    // back.
    ZipView::Entry entry{*e.find("name")->as_string(),
                         latin1_to_bytes(*e.find("bytes")->as_string()),
                         int_of(*e.find("method")),
                         {}};
    for (const auto& part : *e.find("date_time")->as_array())
      entry.date_time.push_back(int_of(part));
    view.entries.push_back(std::move(entry));
  }
  view.expected_system_note = *doc->find("system")->as_string();
  return view;
}

// A test home: HOME set, no USERPROFILE, a configuration home without user-dirs.dirs.
struct Home : CommandApp {
  fs::path home = dir / "home";
  // The variables are set before a test's own arrangement runs, so a case can still override or
  // unset them ahead of the export.
  Home() {
    fs::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::unsetenv("USERPROFILE");
  }
};

// 2024-03-05 06:07:09 UTC: DOS times keep even seconds.
const auto kExportTime = std::chrono::system_clock::from_time_t(1709618829);
// The empty first member leaves read_file unset, and the export then puts in the real reader. A
// test may set its own on the returned steps.
ArchiveSteps at_export_time() {
  return {{}, [] { return kExportTime; }};
}
// Carries the seconds of kExportTime; the two must change together.
constexpr std::string_view kArchiveName = "Tidewright-diagnostics-1709618829.zip";

TEST(DiagnosticsArchive, LogFilesInListingOrderThenVersionAndSystemNotesDeflatedAtUtcTime) {
  Home h;
  // Local time far from UTC: the entry times must not move with it.
  ::setenv("TZ", "Pacific/Kiritimati", 1);
  ::tzset();
  const std::string log(3000, 'L');
  h.dir.write("data/logs/zeph.log", log);
  h.dir.write("data/logs/zeph.log.1", "older\n");
  h.dir.write("data/logs/last_crash.json", "{\"message\":\"boom\"}");
  h.dir.write("data/logs/caf\xC3\xA9.log", "accented\n");
  // An ordinary, readable file: the reader below refuses it by name, so the case does not depend
  // on permissions and holds for root as well.
  h.dir.write("data/logs/locked.log", "cannot be read");
  h.dir.write("data/logs/old/inner.log", "in a sub-folder");
  // Neither the link nor the pipe is a regular file by symlink_status. Opening the pipe for
  // reading would block, as nothing writes to it.
  fs::create_symlink(h.logs_dir() / "zeph.log", h.logs_dir() / "link.log");
  ASSERT_EQ(::mkfifo((h.logs_dir() / "pipe.log").c_str(), 0600), 0);

  ArchiveSteps steps = at_export_time();
  steps.read_file = [](const fs::path& p) -> std::optional<std::string> {
    if (p.filename() == "locked.log") return std::nullopt;
    return zeph_testing::read_file(p);
  };
  const auto path = export_diagnostics_zip(steps);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(*path, (h.home / "Downloads" / kArchiveName).native()) << "the folder was created";

  const ZipView zip = read_zip(h.dir, *path);
  // Four log files and two notes; the locked file, the sub-folder, the link and the pipe are left
  // out.
  ASSERT_EQ(zip.entries.size(), 6u);
  // The log files come in the order the folder lists them.
  std::vector<std::string> listed;
  // Listing order is up to the file system, so the expected names come from listing the same
  // folder again, not from a sorted list.
  for (const auto& e : fs::directory_iterator(h.logs_dir())) {
    const std::string name = e.path().filename().native();
    if (fs::is_regular_file(e.symlink_status()) && name != "locked.log") listed.push_back(name);
  }
  std::vector<std::string> names;
  for (const auto& e : zip.entries) names.push_back(e.name);
  listed.push_back("version.txt");
  listed.push_back("system.txt");
  EXPECT_EQ(names, listed);
  for (const auto& e : zip.entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.method, 8) << "Deflate";
    // Second 9 is stored as 9 / 2 = 4 and read back as 8. Local time, 14 hours ahead, would show
    // hour 20.
    EXPECT_EQ(e.date_time, (std::vector<std::int64_t>{2024, 3, 5, 6, 7, 8}));
    if (e.name == "zeph.log") {
      EXPECT_EQ(e.bytes, log);
    } else if (e.name == "caf\xC3\xA9.log") {
      EXPECT_EQ(e.bytes, "accented\n");
    }
  }
  // The notes follow the four log files, at indexes 4 and 5. This text has to be changed whenever
  // the program's version is.
  EXPECT_EQ(zip.entries[4].bytes, "Tidewright v1.1.2\n");
  EXPECT_EQ(zip.entries[5].bytes, zip.expected_system_note);
}

TEST(DiagnosticsArchive, OnlyItsOwnerMayReadIt) {
  Home h;
  h.dir.write("data/logs/zeph.log", "scan: /home/me/Pictures/IMG_1.JPG\n");
  const mode_t old_mask = ::umask(0);  // the mode is the archive's own, not the umask's doing
  // No assertion may stand between here and the restored mask: a failing ASSERT returns from the
  // test and would leave the whole process with mask 0.
  const auto path = export_diagnostics_zip(at_export_time());
  ::umask(old_mask);
  ASSERT_TRUE(path) << path.error();
  EXPECT_EQ(fs::status(*path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

TEST(DiagnosticsArchive, WithoutLogFilesItHoldsTheTwoNotesOnly) {
  // The two cases take different ways through the export: a missing folder returns early with no
  // entries, an empty one is listed and yields none.
  for (const bool folder_exists : {false, true}) {
    SCOPED_TRACE(folder_exists);
    Home h;
    if (folder_exists) fs::create_directories(h.logs_dir());
    const auto path = export_diagnostics_zip(at_export_time());
    ASSERT_TRUE(path) << path.error();
    const ZipView zip = read_zip(h.dir, *path);
    ASSERT_EQ(zip.entries.size(), 2u);
    EXPECT_EQ(zip.entries[0].name, "version.txt");
    EXPECT_EQ(zip.entries[1].name, "system.txt");
  }
}

TEST(DiagnosticsArchive, TheDownloadsFolderComesFromUserDirsThenUserprofileThenHome) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas capture nothing and reach the test folder through
    // the Home they are given.
    void (*arrange)(Home&);
    std::string expected_folder;  // below the test folder; "" when the export fails
    const char* error_prefix;
  };
  // HOME stays set in the USERPROFILE case, which is what shows the precedence. A file in the
  // place of Downloads makes creating the folder fail.
  const Case cases[] = {
      {"HOME alone", [](Home&) {}, "home/Downloads", ""},
      {"USERPROFILE before HOME",
       [](Home& h) { ::setenv("USERPROFILE", (h.dir / "profile").c_str(), 1); },
       "profile/Downloads", ""},
      {"the download folder of user-dirs.dirs",
       [](Home& h) {
         h.dir.write("config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
       },
       "home/Fetched", ""},
      {"no home at all",
       [](Home&) {
         ::unsetenv("HOME");
         ::unsetenv("USERPROFILE");
       },
       "", "cannot resolve home dir"},
      {"Downloads is a file", [](Home& h) { h.dir.write("home/Downloads", "x"); }, "",
       "create Downloads dir: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Home per case sets HOME and clears USERPROFILE again, so one case's changes do not
    // reach the next.
    Home h;
    c.arrange(h);
    const auto path = export_diagnostics_zip(at_export_time());
    if (c.expected_folder.empty()) {
      ASSERT_FALSE(path);
      EXPECT_TRUE(path.error().starts_with(c.error_prefix)) << path.error();
    } else {
      ASSERT_TRUE(path) << path.error();
      EXPECT_EQ(*path, (h.dir / c.expected_folder / kArchiveName).native());
      EXPECT_TRUE(fs::is_regular_file(*path));
    }
  }
}

TEST(DiagnosticsArchive, EachFailingStepAnswersItsOwnText) {
  struct Case {
    const char* name;
    void (*arrange)(Home&);
    std::string error;
    bool archive_left;
  };
  // A file in the place of the log folder exists but cannot be iterated. In the second case the
  // user's version.txt is added first, and the note of the same name is then refused.
  const Case cases[] = {
      {"the log folder cannot be listed", [](Home& h) { h.dir.write("data/logs", "a file"); },
       "read log dir: Not a directory", false},
      {"a log file named like a note",
       [](Home& h) { h.dir.write("data/logs/version.txt", "mine"); },
       "zip start version.txt: File already exists", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Home h;
    c.arrange(h);
    const auto path = export_diagnostics_zip(at_export_time());
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error(), c.error);
    // In the second case Downloads has already been created, but the archive fails in memory,
    // before a file is written.
    EXPECT_EQ(fs::exists(h.home / "Downloads" / kArchiveName), c.archive_left);
  }
}

// Two exports in one second, and a name already taken by a folder or a link: each export
// is a file of its own, and nothing that was there is replaced or followed.
TEST(DiagnosticsArchive, NeverReplacesWhatHasItsName) {
  Home h;
  h.dir.write("data/logs/zeph.log", "log");
  const fs::path downloads = h.home / "Downloads";
  // The plain name is taken by a folder that is not empty and the "-2" name by a link, so the two
  // exports get "-3" and "-4".
  fs::create_directories(downloads / kArchiveName / "x");
  const fs::path target = h.dir.write("elsewhere/target.zip", "not ours");
  fs::create_symlink(target, downloads / "Tidewright-diagnostics-1709618829-2.zip");
  std::vector<std::string> written;
  // The fixed clock gives both exports the same second and so the same wanted name.
  for (int i = 0; i < 2; ++i) {
    const auto path = export_diagnostics_zip(at_export_time());
    ASSERT_TRUE(path) << path.error();
    written.push_back(*path);
  }
  EXPECT_EQ(written, (std::vector<std::string>{
                         (downloads / "Tidewright-diagnostics-1709618829-3.zip").native(),
                         (downloads / "Tidewright-diagnostics-1709618829-4.zip").native()}));
  for (const auto& p : written) EXPECT_EQ(read_zip(h.dir, p).entries.size(), 3u) << p;
  EXPECT_TRUE(fs::is_directory(downloads / kArchiveName / "x"));
  EXPECT_EQ(zeph_testing::read_file(target), "not ours");
}

// A folder the archive cannot be made in.
TEST(DiagnosticsArchive, AnArchiveThatCannotBeCreatedSaysSo) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  Home h;
  fs::create_directories(h.home / "Downloads");
  // Without write permission the folder still counts as existing, so the Downloads step passes and
  // the failure comes from creating the file.
  fs::permissions(h.home / "Downloads", fs::perms::owner_read | fs::perms::owner_exec);
  const auto path = export_diagnostics_zip(at_export_time());
  // Put back before the assertions, which may return early, so that the test folder can be
  // removed.
  fs::permissions(h.home / "Downloads", fs::perms::owner_all);
  ASSERT_FALSE(path);
  EXPECT_EQ(path.error(), "create zip: Permission denied");
}

// Goes through the command table with the real clock and reader, so the name is checked by its
// prefix alone.
TEST(ExportDiagnostics, TheCommandAnswersThePathOfAnArchiveOfTheLogs) {
  Home h;
  h.dir.write("data/logs/zeph.log", "1700000000.001Z [INFO] [x] hello\n");
  const auto reply = zeph_core::json::parse_value(h.ok("export_diagnostics"));
  ASSERT_TRUE(reply && reply->as_string());
  const fs::path path = *reply->as_string();
  EXPECT_EQ(path.parent_path(), h.home / "Downloads");
  EXPECT_TRUE(path.filename().native().starts_with("Tidewright-diagnostics-"));
  const ZipView zip = read_zip(h.dir, path);
  ASSERT_EQ(zip.entries.size(), 3u);
  EXPECT_EQ(zip.entries[0].name, "zeph.log");
}

}  // namespace
