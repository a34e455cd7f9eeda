/*
 * Checks the history from files on disk to the exported CSV. Most tests write manifests by hand
 * into a temporary data folder, call `list_delete_manifests` or the export, and compare whole
 * lists or texts. The time zone and the folder variables are process-wide and are not put back
 * afterwards. A test that depends on them therefore sets or clears them itself before its first
 * call.
 */
#include "action/history.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "action/manifest.h"
#include "dates/dates.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"

namespace zeph_core::action {
namespace {

namespace fs = std::filesystem;
using zeph_testing::TempDir;

// The stream is a temporary, so the file is flushed and closed when the statement ends. The parent
// folder must exist already; a failed open would go unnoticed here.
void write_bytes(const fs::path& file, std::string_view bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

// Makes local time equal UTC, so that expected stamps can be written as they stand in the
// manifests. `tzset` makes the C library read the changed variable.
void use_utc() {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
}

TEST(ListDeleteManifests, MergesManifestsNewestFirstAndSkipsWhatItCannotRead) {
  use_utc();
  TempDir tmp;
  const fs::path data = tmp / "data";
  // Of five elements three count: the one without `moved_ts` takes the manifest's `created_ts`,
  // while the one without a path and the bare 7 are skipped without losing the rest.
  tmp.write("data/manifests/delete-delete-a.json",
            R"({"batch_id":"delete-a","created_ts":"20240101-100000","deleted":[
               {"moved_ts":"20240101-100000","path":"/p/b.jpg"},
               {"moved_ts":"20240101-100000","path":"/p/a.jpg"},
               {"path":"/p/no-moved-ts.jpg"},
               {"moved_ts":"20240101-100000"},
               7],"failed":[],"schema":1})");
  // Has neither `batch_id` nor `schema` and still lists. `old.jpg` keeps its own earlier stamp, so
  // it sorts below the entries of the other manifest.
  tmp.write("data/manifests/delete-delete-b.json",
            R"({"created_ts":"20240101-110000","deleted":[
               {"moved_ts":"20240101-110000","path":"/p/c.jpg"},
               {"moved_ts":"20231231-235959","path":"/p/old.jpg"}]})");
  // With no stamp on the entry or the manifest, the file is still listed, with an empty stamp.
  tmp.write("data/manifests/delete-no-stamp.json", R"({"deleted":[{"path":"/p/z.jpg"}]})");
  tmp.write("data/manifests/delete-broken.json", R"({"deleted":[{"path":"/p/x.jpg")");
  tmp.write("data/manifests/delete-not-array.json", R"({"deleted":{"path":"/p/y.jpg"}})");
  // This name and the next two are not manifest names: the match is case-sensitive at both ends,
  // and a leading dot marks a temporary file of a write in progress.
  tmp.write("data/manifests/Delete-upper.json", R"({"deleted":[{"path":"/p/u.jpg"}]})");
  tmp.write("data/manifests/delete-x.JSON", R"({"deleted":[{"path":"/p/u.jpg"}]})");
  tmp.write("data/manifests/.delete-x.json.1.tmp", R"({"deleted":[{"path":"/p/t.jpg"}]})");

  const auto entries = list_delete_manifests(data);
  // `a.jpg` comes before `b.jpg` although the manifest lists them the other way round: equal
  // stamps are ordered by path.
  const std::vector<ActionHistoryEntry> want{
      {"20240101-110000", "/p/c.jpg"},   {"20240101-100000", "/p/a.jpg"},
      {"20240101-100000", "/p/b.jpg"},   {"20240101-100000", "/p/no-moved-ts.jpg"},
      {"20231231-235959", "/p/old.jpg"}, {"", "/p/z.jpg"},
  };
  EXPECT_EQ(entries, want);
}

// A manifest that is not a readable file of ours is named in a WARN and set aside (renamed,
// never deleted); the history still lists every other manifest.
TEST(ListDeleteManifests, ADamagedManifestIsNamedSetAsideAndTheRestLists) {
  use_utc();
  // `arrange` is a plain function pointer, so its lambdas cannot capture and get all they need as
  // arguments. `why` is the start of the reason given in brackets in the warning.
  struct Case {
    const char* name;
    void (*arrange)(const TempDir& tmp, const fs::path& manifest);
    std::string why;
  };
  const Case cases[] = {
      {"cut in half",
       [](const TempDir&, const fs::path& m) {
         // A real manifest text of 21 entries cut at half its length, as an interrupted write
         // might leave it. None of the entries before the cut may be listed.
         ManifestBuilder b("delete-b");
         for (int i = 0; i < 21; ++i) b.add_moved(fmt::format("/p/cut{}.jpg", i), 1);
         const std::string text = b.text("20240101-120000");
         write_bytes(m, text.substr(0, text.size() / 2));
       },
       "not JSON"},
      {"a folder in its place",
       [](const TempDir&, const fs::path& m) {
         // The folder has something in it, so setting it aside must work for a folder that is not
         // empty.
         fs::create_directories(m);
         write_bytes(m / "inside", "x");
       },
       "a folder"},
      {"a link in its place",
       [](const TempDir& tmp, const fs::path& m) {
         // The link leads to a well-formed manifest, so it is refused for being a link and not for
         // its content.
         fs::create_symlink(tmp.write("elsewhere.json", R"({"deleted":[]})"), m);
       },
       "a link"},
      {"no list of moved files",
       [](const TempDir&, const fs::path& m) {
         write_bytes(m, R"({"created_ts":"20240101-120000"})");
       },
       "no list of moved files"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    // The healthy neighbour that must go on listing. Writing it also makes the `manifests` folder
    // the cases write into.
    tmp.write("data/manifests/delete-delete-a.json",
              R"({"created_ts":"20240101-100000","deleted":[{"path":"/p/a.jpg"}]})");
    const fs::path damaged = tmp / "data/manifests/delete-delete-b.json";
    c.arrange(tmp, damaged);
    zeph_testing::LogCapture logs;
    const std::vector<ActionHistoryEntry> want{{"20240101-100000", "/p/a.jpg"}};
    EXPECT_EQ(list_delete_manifests(tmp / "data"), want);
    const auto warns = logs.messages(log::Level::Warn);
    ASSERT_EQ(warns.size(), 1u);
    EXPECT_TRUE(warns[0].starts_with("damaged delete manifest " + damaged.native() + " (" + c.why))
        << warns[0];
    // `symlink_status` looks at the name itself and does not follow a link, so this holds for the
    // link case too.
    EXPECT_FALSE(fs::exists(fs::symlink_status(damaged)));
    std::vector<fs::path> aside;
    // The end of the new name is not fixed, so the file is found by its prefix. Exactly one match
    // shows that it was renamed and not deleted.
    for (const auto& e : fs::directory_iterator(tmp / "data/manifests"))
      if (e.path().filename().native().starts_with("delete-delete-b.json.damaged-"))
        aside.push_back(e.path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_NE(warns[0].find("set aside as " + aside[0].native()), std::string::npos) << warns[0];
    // Once aside, it troubles the history no more.
    zeph_testing::LogCapture again;
    // The second call gives the same list and no warning, so the user is told of the damage once.
    EXPECT_EQ(list_delete_manifests(tmp / "data"), want);
    EXPECT_TRUE(again.messages(log::Level::Warn).empty());
  }
}

// A restore undoes the latest move of its path before it: by the deletes' own start times
// when their ids carry them, else by the stamps.
TEST(ListDeleteManifests, EachRestoreUndoesTheLatestMoveBeforeIt) {
  use_utc();
  TempDir tmp;
  // Each batch moves the same path, so only time can decide which move a restore belongs to.
  const auto manifest = [&](std::string_view batch, std::string_view stamp) {
    ManifestBuilder b(batch);
    b.add_moved("/p/a.jpg", 1);
    tmp.write(fmt::format("data/manifests/delete-{}.json", batch), b.text(stamp));
  };
  // Both in one second: only the ids tell which came first.
  manifest("delete-1700000001000-0001", "20231114-221321");
  // The restore at ...1200 ms falls between the ids' ...1000 and ...1500: the first move is
  // undone, the second came later and stands. The shared stamp, in whole seconds, could not tell
  // them apart.
  manifest("delete-1700000001500-0002", "20231114-221321");
  // Without times in their ids: the stamps.
  manifest("delete-old", "20240101-100000");
  manifest("delete-older", "20240101-090000");
  // The second line has only a stamp, 09:30, so it undoes the 09:00 move and not the one at 10:00.
  // A restore of a path that was never moved changes nothing, and the last line, cut short, is
  // skipped.
  tmp.write("data/manifests/restored.jsonl",
            R"({"path":"/p/a.jpg","restored_ts":"20231114-221321","restored_ms":1700000001200})"
            "\n"
            R"({"path":"/p/a.jpg","restored_ts":"20240101-093000"})"
            "\n"
            R"({"path":"/p/never-moved.jpg","restored_ts":"20240101-093000"})"
            "\n"
            R"({"path":"/p/a.jpg","restored_ts":"cut off)");
  const std::vector<ActionHistoryEntry> want{
      {"20240101-100000", "/p/a.jpg"},
      {"20240101-090000", "/p/a.jpg", "restored"},
      {"20231114-221321", "/p/a.jpg", "restored"},
      {"20231114-221321", "/p/a.jpg"},
  };
  // The first two entries have stamps of their own and keep their places. The last two are put
  // with "restored" first, since an empty optional compares less than a value.
  auto got = list_delete_manifests(tmp / "data");
  // Entries of one stamp and path keep no order of their own: compare them as a set.
  std::sort(got.begin() + 2, got.end(),
            [](const auto& a, const auto& b) { return a.status > b.status; });
  EXPECT_EQ(got, want);
}

TEST(ListDeleteManifests, NoFolderGivesNothing) {
  TempDir tmp;
  // A data folder that does not exist is an empty history, not an error.
  EXPECT_TRUE(list_delete_manifests(tmp / "none").empty());
}

TEST(ListDeleteManifests, ShowsStampsInLocalTime) {
  ::setenv("TZ", "UTC-1", 1);  // one hour east of UTC
  ::tzset();
  TempDir tmp;
  // One hour later than 23:30 on 31 December is 00:30 on 1 January, so the conversion has to carry
  // through day, month and year.
  tmp.write("data/manifests/delete-delete-a.json",
            R"({"deleted":[{"moved_ts":"20241231-233000","path":"/p/a.jpg"},
                           {"moved_ts":"not a stamp","path":"/p/b.jpg"}]})");
  // Text that is no stamp is shown unchanged. It sorts first because the comparison is by
  // characters and "n" is greater than any digit.
  const std::vector<ActionHistoryEntry> want{{"not a stamp", "/p/b.jpg"},
                                             {"20250101-003000", "/p/a.jpg"}};
  EXPECT_EQ(list_delete_manifests(tmp / "data"), want);
}

TEST(Stamps, UtcStampsAndLocalConversion) {
  using dates::now_stamp_utc;
  using dates::stamp_to_local;
  const auto stamp_utc = [](std::int64_t secs) {
    return dates::stamp_utc_at(std::chrono::system_clock::time_point(std::chrono::seconds(secs)));
  };
  use_utc();
  EXPECT_EQ(stamp_utc(0), "19700101-000000");
  // Times before 1970 are held at the epoch.
  EXPECT_EQ(stamp_utc(-5), "19700101-000000");
  // A leap day, to check the calendar arithmetic.
  EXPECT_EQ(stamp_utc(1709210096), "20240229-123456");
  // Eight digits, a dash and six digits.
  EXPECT_EQ(now_stamp_utc().size(), 15u);
  ::setenv("TZ", "America/New_York", 1);
  ::tzset();
  EXPECT_EQ(stamp_to_local("20240701-120000"), "20240701-080000");  // daylight saving
  EXPECT_EQ(stamp_to_local("20240101-120000"), "20240101-070000");
  // Each is wrong in one way: empty, one digit short, month 13, 30 February, a letter among the
  // digits, an underscore for the dash, hour 25. They come back as they were, so a damaged stamp
  // never turns into a plausible wrong time.
  for (const char* bad : {"", "20240101-12000", "20241301-120000", "20240230-120000",
                          "2024010a-120000", "20240101_120000", "20240101-250000"})
    EXPECT_EQ(stamp_to_local(bad), bad) << bad;
}

TEST(HistoryCsv, QuotesEveryFieldAndDoublesQuotesInPaths) {
  // The comma in the first path needs the quoting and its quotes need doubling. Entries without a
  // status come out as "moved".
  const std::vector<ActionHistoryEntry> entries{{"20240101-100000", "/p/say \"cheese\", ok.jpg"},
                                                {"", "/p/plain.jpg"},
                                                {"20240101-100000", "/p/back.jpg", "restored"},
                                                {"20240101-100000", "/p/lost.jpg", "missing"}};
  EXPECT_EQ(history_csv_text(entries),
            "moved_at,path,status\n"
            "\"20240101-100000\",\"/p/say \"\"cheese\"\", ok.jpg\",\"moved\"\n"
            "\"\",\"/p/plain.jpg\",\"moved\"\n"
            "\"20240101-100000\",\"/p/back.jpg\",\"restored\"\n"
            "\"20240101-100000\",\"/p/lost.jpg\",\"missing\"\n");
  // An empty history is still a valid CSV with its header.
  EXPECT_EQ(history_csv_text({}), "moved_at,path,status\n");
}

TEST(DownloadsDir, TheXdgDownloadFolderElseHomeDownloadsMadeWhenMissing) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  fs::create_directories(home / ".config");
  ::unsetenv("USERPROFILE");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", home.c_str(), 1);
  // No download folder named, none there: HOME/Downloads, made (the button says "Downloads").
  EXPECT_EQ(downloads_dir(), home / "Downloads");
  EXPECT_TRUE(fs::is_directory(home / "Downloads"));

  // `$HOME` in the file is expanded, and the named folder now wins over `Downloads`, which still
  // exists from the step above.
  tmp.write("home/.config/user-dirs.dirs", "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
  EXPECT_EQ(downloads_dir(), home / "Fetched");  // named but missing: made
  EXPECT_TRUE(fs::is_directory(home / "Fetched"));

  // `XDG_CONFIG_HOME` changes which `user-dirs.dirs` is read; the one under `.config` no longer
  // counts. The folder is two levels deep, so missing parents must be made as well.
  tmp.write("cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"" + (tmp / "abs/deep").native() + "\"\n");
  ::setenv("XDG_CONFIG_HOME", (tmp / "cfg").c_str(), 1);
  EXPECT_EQ(downloads_dir(), tmp / "abs/deep");
  EXPECT_TRUE(fs::is_directory(tmp / "abs/deep"));
  // An entry naming the home folder itself means there is no such folder, so the export goes to
  // `Downloads` and not loose into the home.
  tmp.write("cfg/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n");  // disabled
  EXPECT_EQ(downloads_dir(), home / "Downloads");

  ::setenv("USERPROFILE", (tmp / "profile").c_str(), 1);
  // `HOME` is still set here, so this shows that `USERPROFILE` is asked first.
  EXPECT_EQ(downloads_dir(), tmp / "profile/Downloads");
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(downloads_dir(), ".");
}

TEST(ExportActionHistoryCsv, WritesIntoTheDownloadsFolder) {
  use_utc();
  TempDir tmp;
  ::unsetenv("USERPROFILE");
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("HOME", (tmp / "home").c_str(), 1);
  fs::create_directories(tmp / "home/Downloads");
  zeph_testing::LogCapture logs;

  // Taken before the export and in whole seconds like the name, so the number in the name cannot
  // be smaller.
  const std::time_t before = std::time(nullptr);
  auto path = export_action_history_csv(tmp / "data");
  ASSERT_TRUE(path.has_value()) << path.error();
  const fs::path p(*path);
  EXPECT_EQ(p.parent_path(), tmp / "home/Downloads");
  const std::string name = p.filename().native();
  ASSERT_TRUE(name.starts_with("Tidewright-action-history-") && name.ends_with(".csv"));
  // 26 is the length of "Tidewright-action-history-"; `stol` stops at the dot of ".csv".
  const long secs = std::stol(name.substr(26));
  EXPECT_GE(secs, before);
  // No data folder exists yet, and the export still succeeds with just the header.
  EXPECT_EQ(zeph_testing::read_file(p), "moved_at,path,status\n");
  EXPECT_TRUE(logs.contains("action history exported: 0 rows \u2192 " + *path));

  tmp.write("data/manifests/delete-delete-a.json",
            R"({"created_ts":"20240101-100000","deleted":[{"path":"/p/a.jpg"}]})");
  path = export_action_history_csv(tmp / "data");
  ASSERT_TRUE(path.has_value());
  // Read through the newly returned path, not `p`: an export within the same second gets a
  // suffixed name. The entry shows the manifest's `created_ts`, having no stamp of its own.
  EXPECT_EQ(zeph_testing::read_file(*path),
            "moved_at,path,status\n\"20240101-100000\",\"/p/a.jpg\",\"moved\"\n");
}

TEST(ExportActionHistoryCsv, WriteFailureNamesTheFile) {
  TempDir tmp;
  ::unsetenv("USERPROFILE");
  ::unsetenv("XDG_CONFIG_HOME");
  // A home that is a file: no Downloads folder can be made in it.
  tmp.write("home-file", "");
  ::setenv("HOME", (tmp / "home-file").c_str(), 1);
  // `downloads_dir` does not report that it could not make the folder, so the failure first shows
  // when the file is opened.
  auto r = export_action_history_csv(tmp / "data");
  ASSERT_FALSE(r.has_value());
  // The seconds in the name are not known in advance, so the message is checked at its start and
  // its end only.
  EXPECT_TRUE(r.error().starts_with("write failed " + (tmp / "home-file").native() +
                                    "/Downloads/Tidewright-action-history-"))
      << r.error();
  EXPECT_TRUE(r.error().ends_with(".csv: Not a directory")) << r.error();
}

}  // namespace
}  // namespace zeph_core::action
