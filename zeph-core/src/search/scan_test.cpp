#include "search/scan.h"

#include "util/duration_text.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "data_dir/data_dir.h"
#include "parallel/pool.h"
#include "search/cancel.h"
#include "search/skip_reason.h"
#include "testing/log_capture.h"
#include "testing/temp_dir.h"
#include "testing/unprivileged.h"

namespace zeph_core::search {
namespace {

namespace fs = std::filesystem;
using log::Level;
using zeph_testing::LogCapture;
using zeph_testing::TempDir;

struct Report {
  std::uint64_t done, total;
  bool operator==(const Report&) const = default;
};

class RecordingProgress : public ScanProgressTarget {
 public:
  void op_update(std::string_view stage, std::uint64_t done, std::uint64_t total,
                 std::uint64_t bytes) override {
    std::lock_guard lock(mu);
    EXPECT_EQ(stage, "meta");
    EXPECT_EQ(bytes, 0u);
    ops.push_back({done, total});
  }
  void emit_scan_stage(const model::ScanProgress& p) override {
    std::lock_guard lock(mu);
    EXPECT_EQ(p.stage, "meta");
    EXPECT_EQ(p.skipped, 0u);
    EXPECT_FALSE(p.eta_sec.has_value());
    events.push_back({p.done, p.total});
  }
  std::mutex mu;
  std::vector<Report> ops, events;
};

config::Config settings() {
  return config::default_config();
}

WalkOutcome walk(const fs::path& root, const config::Config& cfg = settings(),
                 std::vector<model::PhaseTiming>* profiling = nullptr, bool use_index = false) {
  RecordingProgress progress;
  auto out = walk_scan_folder(root.native(), cfg, use_index, profiling, progress);
  EXPECT_TRUE(out.has_value()) << (out ? "" : out.error());
  return out ? std::move(*out) : WalkOutcome{};
}

std::vector<std::string> paths_of(const WalkOutcome& out) {
  std::vector<std::string> v;
  for (const auto& p : out.photos) v.push_back(p.path);
  return v;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

bool contains(const std::vector<std::string>& lines, const std::string& text) {
  return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// The walk's candidates of a tree, in walk order, as path texts.
std::vector<std::string> candidates_of(const fs::path& root, const config::Config& cfg) {
  std::vector<fs::path> c;
  std::uint64_t folders = 0, files = 0;
  EXPECT_TRUE(walk_directory(root, cfg, c, folders, files).has_value());
  std::vector<std::string> v;
  for (auto& p : c) v.push_back(p.native());
  return v;
}

TEST(WalkScanFolder, EmptyFolderReportsZeroOfZero) {
  TempDir dir;
  RecordingProgress progress;
  std::vector<model::PhaseTiming> profiling;
  auto out = walk_scan_folder(dir.path().native(), settings(), false, &profiling, progress);
  ASSERT_TRUE(out.has_value());
  EXPECT_TRUE(out->photos.empty());
  EXPECT_EQ(out->skipped, 0u);
  EXPECT_EQ(out->reused, 0u);
  ASSERT_EQ(profiling.size(), 1u);
  EXPECT_EQ(profiling[0].name, "scan.walk");
  EXPECT_EQ(profiling[0].count, 1u);
  EXPECT_EQ(progress.ops, (std::vector<Report>{{0, 0}}));
  EXPECT_EQ(progress.events, (std::vector<Report>{{0, 0}}));
}

TEST(WalkScanFolder, RootErrors) {
  TempDir dir;
  RecordingProgress progress;
  auto missing = (dir / "nope").native();
  auto out = walk_scan_folder(missing, settings(), false, nullptr, progress);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "folder not found: " + missing);

  auto file = dir.write("a.jpg", "x");
  out = walk_scan_folder(file.native(), settings(), false, nullptr, progress);
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error(), "failed to read dir " + file.native() + ": Not a directory");
  EXPECT_TRUE(progress.ops.empty());
}

TEST(WalkScanFolder, ClosingLogLines) {
  TempDir dir;
  dir.write("a.jpg", "x");
  dir.write("b.jpg", "y");
  LogCapture logs;
  auto out = walk(dir.path());
  EXPECT_EQ(out.photos.size(), 2u);
  auto info = logs.messages(Level::Info);
  ASSERT_EQ(info.size(), 3u);
  EXPECT_TRUE(info[0].starts_with("found 2 supported files (walk ")) << info[0];
  EXPECT_TRUE(info[0].ends_with("), reading metadata in parallel…")) << info[0];
  EXPECT_TRUE(
      info[1].starts_with("scan done: 2 photos (0 skipped after errors), 0 EXIF reused, "
                          "parallel read "))
      << info[1];
  EXPECT_EQ(info[2], "delta scan: 0 EXIF reused (skip open), 0 skipped");
  for (const auto& l : logs.lines()) EXPECT_EQ(l.target, "zeph_core::search::scan");
}

TEST(WalkScanFolder, ExclusionIsACaseInsensitiveTextPrefix) {
  TempDir dir;
  dir.write("Trash/a.jpg", "x");
  dir.write("Travel/b.jpg", "x");
  dir.write("Tree.jpg", "x");
  dir.write("Keep/c.jpg", "x");
  const std::string root = dir.path().native();
  std::string upper = root + "/TR";
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  struct Case {
    std::vector<std::string> exclude;
    std::vector<std::string> expected;
  } cases[] = {
      {{root + "/Tr"}, {root + "/Keep/c.jpg", root + "/Tree.jpg"}},
      {{upper}, {root + "/Keep/c.jpg", root + "/Tree.jpg"}},
      {{root + "/Keep"}, {root + "/Trash/a.jpg", root + "/Travel/b.jpg", root + "/Tree.jpg"}},
      {{""}, {}},
  };
  for (const auto& c : cases) {
    auto cfg = settings();
    cfg.exclude_folders = c.exclude;
    LogCapture logs;
    auto out = walk(dir.path(), cfg);
    EXPECT_EQ(sorted(paths_of(out)), c.expected) << c.exclude[0];
    EXPECT_EQ(out.skipped, 0u);
    if (c.exclude[0].empty()) {
      EXPECT_TRUE(contains(logs.messages(Level::Debug), "跳過排除資料夾: " + root));
    }
  }
}

TEST(HasSupportedExtension, Table) {
  struct Case {
    const char* path;
    std::vector<std::string> extensions;
    bool expected;
  } cases[] = {
      {"/p/IMG.JPG", {"jpg"}, true},  {"/p/photo.backup.jpg", {"jpg"}, true},
      {"/p/.jpg", {"jpg"}, false},    {"/p/a.jpg", {".jpg"}, false},
      {"/p/a.jpeg", {"jpg"}, false},  {"/p/noext", {"jpg"}, false},
      {"/p/..", {""}, false},         {"/p/a.HeIc", {"heic"}, true},
      {"/p/a.\xff", {"\xff"}, false}, {"/p/trailing.", {""}, true},
  };
  for (const auto& c : cases) {
    auto cfg = settings();
    cfg.supported_extensions = c.extensions;
    EXPECT_EQ(has_supported_extension(cfg, c.path), c.expected) << c.path;
  }
}

TEST(WalkScanFolder, OnlyMatchingFilesAreCandidates) {
  TempDir dir;
  for (const char* name : {"IMG.JPG", "photo.backup.jpg", ".jpg", "notes.txt", ".hidden.jpg"})
    dir.write(name, "x");
  const std::string root = dir.path().native();
  EXPECT_EQ(sorted(paths_of(walk(dir.path()))),
            (std::vector<std::string>{root + "/.hidden.jpg", root + "/IMG.JPG",
                                      root + "/photo.backup.jpg"}));
}

TEST(WalkScanFolder, IncludeSubfoldersOff) {
  TempDir dir;
  dir.write("a.jpg", "x");
  dir.write("sub/b.jpg", "x");
  auto cfg = settings();
  cfg.include_subfolders = false;
  auto out = walk(dir.path(), cfg);
  EXPECT_EQ(paths_of(out), std::vector<std::string>{(dir / "a.jpg").native()});
  EXPECT_EQ(out.skipped, 0u);
}

TEST(WalkScanFolder, LinksAndHardLinksGiveOnePhoto) {
  TempDir dir;
  auto real = dir.write("real/a.jpg", "photo");
  fs::create_directory_symlink(dir / "real", dir / "linkdir");
  fs::create_symlink(dir / "missing.jpg", dir / "broken.jpg");
  fs::create_symlink(real, dir / "soft.jpg");
  fs::create_hard_link(real, dir / "hard.jpg");
  auto out = walk(dir.path());
  ASSERT_EQ(out.photos.size(), 1u);
  EXPECT_NE(out.photos[0].path, (dir / "soft.jpg").native());
  EXPECT_EQ(out.photos[0].path.find("linkdir"), std::string::npos);
  EXPECT_EQ(out.skipped, 2u);  // the second hard link and the symlink; the broken link is silent

  // Alone, a link to a photo outside the tree is that photo.
  TempDir other;
  fs::create_symlink(real, other / "link.jpg");
  out = walk(other.path());
  EXPECT_EQ(paths_of(out), std::vector<std::string>{(other / "link.jpg").native()});
  EXPECT_EQ(out.skipped, 0u);
}

TEST(WalkScanFolder, LinkMetFirstGivesWayToTheFile) {
  // Listing order is the file system's; whichever comes first, the kept path is no link.
  TempDir dir;
  auto real = dir.write("z/real.jpg", "photo");
  fs::create_symlink(real, dir / "a_link.jpg");
  auto out = walk(dir.path());
  EXPECT_EQ(paths_of(out), std::vector<std::string>{real.native()});
  EXPECT_EQ(out.skipped, 1u);
}

TEST(WalkScanFolder, NameThatIsNotUtf8IsSkippedAndCounted) {
  TempDir dir;
  dir.write("caf\xe9.jpg", "x");
  dir.write("ok.jpg", "x");
  LogCapture logs;
  auto out = walk(dir.path());
  EXPECT_EQ(paths_of(out), std::vector<std::string>{(dir / "ok.jpg").native()});
  EXPECT_EQ(out.skipped, 1u);
  EXPECT_TRUE(contains(
      logs.messages(Level::Warn),
      "skipped (name is not valid UTF-8): " + dir.path().native() + "/caf\xEF\xBF\xBD.jpg"));
}

TEST(WalkScanFolder, TrashFolderIsNotEntered) {
  TempDir dir;
  ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
  dir.write("share/Trash/files/a.jpg", "x");
  dir.write("b.jpg", "x");
  auto out = walk(dir.path());
  EXPECT_EQ(paths_of(out), std::vector<std::string>{(dir / "b.jpg").native()});
  EXPECT_EQ(out.skipped, 0u);
}

TEST(WalkScanFolder, UnreadableSubfolderIsCountedAndWalkGoesOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every folder";
  TempDir dir;
  dir.write("locked/a.jpg", "x");
  dir.write("b.jpg", "x");
  ::chmod((dir / "locked").c_str(), 0);
  LogCapture logs;
  auto out = walk(dir.path());
  ::chmod((dir / "locked").c_str(), 0755);
  EXPECT_EQ(paths_of(out), std::vector<std::string>{(dir / "b.jpg").native()});
  EXPECT_EQ(out.skipped, 1u);
  auto warn = logs.messages(Level::Warn);
  EXPECT_TRUE(contains(warn, "skip unreadable subfolder failed to read dir " +
                                 (dir / "locked").native() + ": Permission denied"));
  EXPECT_TRUE(contains(warn,
                       "1 subfolder(s) could not be listed and were skipped (permissions / "
                       "offline placeholder?)"));
}

// Every path the walk counts as skipped is listed, once, with why.
TEST(WalkScanFolder, SkippedPathsCarryTheirReasons) {
  TempDir dir;
  auto real = dir.write("real.jpg", "photo");
  fs::create_hard_link(real, dir / "second.jpg");
  dir.write("caf\xe9.jpg", "x");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);
  auto out = walk(dir.path());
  ASSERT_EQ(out.skipped, 3u);
  ASSERT_EQ(out.skips.paths.size(), 3u);
  ASSERT_EQ(out.skips.reasons.size(), 3u);
  std::vector<std::pair<std::string, std::string>> listed;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& path = out.skips.paths[i];
    listed.emplace_back(path.substr(path.rfind('/') + 1), out.skips.reasons[i]);
  }
  std::sort(listed.begin(), listed.end());
  // One of the two names of the hard-linked file goes, whichever the listing meets second.
  const std::string second =
      out.photos.size() == 1 && out.photos[0].path == real.native() ? "second.jpg" : "real.jpg";
  std::vector<std::pair<std::string, std::string>> expected = {
      {"caf\xEF\xBF\xBD.jpg", std::string(kSkipNotUtf8)},
      {"pipe.jpg", std::string(kSkipNotRegular)},
      {second, std::string(kSkipSecondName)},
  };
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(listed, expected);
}

// What the mode of a file or folder forbids has its own words: the scan cannot open it.
TEST(WalkScanFolder, NoPermissionIsNamedAsSuch) {
  zeph_testing::expect_unprivileged([] {
    TempDir dir;
    dir.write("locked/a.jpg", "x");
    auto shut = dir.write("shut.jpg", "x");
    dir.write("b.jpg", "x");
    ::chmod((dir / "locked").c_str(), 0);
    ::chmod(shut.c_str(), 0);
    auto out = walk(dir.path());
    ::chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(out.skipped, 1u);
    EXPECT_EQ(out.skips.paths, std::vector<std::string>{(dir / "locked").native()});
    EXPECT_EQ(out.skips.reasons, std::vector<std::string>{std::string(kSkipFolderNoPermission)});
    // The walk reads no photo's bytes; a file it may not read is the hashing's to skip.
    EXPECT_EQ(file_skip_reason(shut, kSkipNotPhoto), kSkipNoPermission);
    EXPECT_EQ(file_skip_reason(dir / "b.jpg", kSkipNotPhoto), kSkipNotPhoto);
    EXPECT_EQ(file_skip_reason(dir / "gone.jpg", kSkipNotPhoto), kSkipGone);
  });
}

TEST(SkipReason, ByErrorNumber) {
  struct Case {
    int err;
    bool folder;
    std::string reason;
  } cases[] = {
      {EACCES, false, std::string(kSkipNoPermission)},
      {EPERM, false, std::string(kSkipNoPermission)},
      {EACCES, true, std::string(kSkipFolderNoPermission)},
      {ENOENT, false, std::string(kSkipGone)},
      {ENOENT, true, "could not be read: No such file or directory"},
      {EIO, false, "could not be read: Input/output error"},
      {ENAMETOOLONG, false, std::string(kSkipNameTooLong)},
      {ENAMETOOLONG, true, std::string(kSkipNameTooLong)},
  };
  for (const auto& c : cases) EXPECT_EQ(io_skip_reason(c.err, c.folder), c.reason) << c.err;
}

// The decoders' own words for what they refused, turned into a reason; what keeps a file
// from being opened comes first.
TEST(SkipReason, FromTheDecodersError) {
  TempDir dir;
  const fs::path file = dir.write("a.png", "x");
  struct Case {
    std::string_view error;
    std::string reason;
  } cases[] = {
      {"decode failed a.png: magic 無法識別 (image of 20000x20000 pixels exceeds the memory "
       "limit)",
       "too large to decode (20000 x 20000)"},
      {"decode failed a.heic: HEIC(heic) Security limit exceeded: image of 100000x100000 pixels "
       "exceeds the limit of 268435456 pixels",
       "too large to decode (100000 x 100000)"},
      {"decode failed a.exr: magic 無法識別 (EXR of 4000x4000 pixels is larger than its 400 "
       "bytes can hold)",
       "too large to decode (4000 x 4000)"},
      {"decode failed a.jpg: magic 無法識別 (premature end of JPEG data: the picture is cut "
       "short)",
       std::string(kSkipCutShort)},
      {"decode failed a.png: magic 無法識別 (The image format could not be determined)",
       std::string(kSkipNotPicture)},
      {"decode failed a.png: magic 無法識別 (image of 12 bytes)", std::string(kSkipNotPhoto)},
      {"decode failed a.png: magic 無法識別 (unexpected end of PNG data)",
       std::string(kSkipNotPhoto)},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_skip_reason(file, c.error), c.reason) << c.error;
  EXPECT_EQ(decode_skip_reason(dir / "gone.png", cases[0].error), kSkipGone);
}

// An empty file is skipped by the walk on its one query: never opened, never indexed, no
// photo of the result.
TEST(Walk, EmptyFilesAreSkippedOnTheirQueryAlone) {
  TempDir data;
  data_dir::set_data_dir_override(data.path());
  TempDir dir;
  dir.write("a.jpg", "not empty");
  for (int i = 0; i < 3; ++i) dir.write(fmt::format("empty{}.jpg", i), "");
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    auto out = walk(dir.path(), settings(), nullptr, /*use_index=*/true);
    EXPECT_EQ(paths_of(out), std::vector<std::string>{(dir / "a.jpg").native()});
    EXPECT_EQ(out.skipped, 3u);
    EXPECT_EQ(out.skips.reasons, std::vector<std::string>(3, std::string(kSkipEmpty)));
    EXPECT_EQ(out.reused, round == 0 ? 0u : 1u);
  }
  const auto index = zeph_testing::read_file(data_dir::meta_index_path());
  EXPECT_EQ(index.find("empty"), std::string::npos) << index;
  data_dir::set_data_dir_override(std::nullopt);
}

// Removes a tree too deep for paths, by descriptors.
void remove_deep(int parent, const char* name) {
  const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    if (DIR* d = ::fdopendir(fd)) {
      std::vector<std::string> names;
      while (const dirent* e = ::readdir(d))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
          names.emplace_back(e->d_name);
      for (const auto& n : names)
        if (::unlinkat(fd, n.c_str(), 0) != 0) remove_deep(fd, n.c_str());
      ::closedir(d);
    } else {
      ::close(fd);
    }
  }
  ::unlinkat(parent, name, AT_REMOVEDIR);
}

// A folder whose path is longer than the system takes cannot be listed: it is named for that,
// not for the usual guess of permissions or an offline placeholder.
TEST(Walk, AFolderTooDeepForAPathIsSkippedAsTooLong) {
  TempDir dir;
  dir.write("top.jpg", "x");
  const std::string part(200, 'd');
  int fd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::path deep = dir.path();
  while (deep.native().size() <= PATH_MAX) {
    ASSERT_EQ(::mkdirat(fd, part.c_str(), 0700), 0);
    const int next = ::openat(fd, part.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    deep /= part;
  }
  const int file = ::openat(fd, "lost.jpg", O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  LogCapture logs;
  auto out = walk(dir.path());
  const int top = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  remove_deep(top, part.c_str());
  ::close(top);
  EXPECT_EQ(paths_of(out), std::vector<std::string>{(dir / "top.jpg").native()});
  EXPECT_EQ(out.skipped, 1u);
  ASSERT_EQ(out.skips.paths.size(), 1u);
  EXPECT_EQ(out.skips.reasons, std::vector<std::string>{std::string(kSkipNameTooLong)});
  EXPECT_TRUE(
      logs.contains("1 subfolder(s) could not be listed and were skipped (file name too "
                    "long)"));
  EXPECT_FALSE(logs.contains("permissions / offline placeholder"));
}

void write_photos(const TempDir& dir, int n) {
  for (int i = 0; i < n; ++i) dir.write(fmt::format("p{}.jpg", i), std::to_string(i));
}

TEST(WalkScanFolder, ProgressAtEvery25thThenAtTheEnd) {
  TempDir dir;
  write_photos(dir, 30);
  RecordingProgress progress;
  auto out = walk_scan_folder(dir.path().native(), settings(), false, nullptr, progress);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(progress.ops, (std::vector<Report>{{25, 30}, {30, 30}}));
  EXPECT_EQ(progress.events, progress.ops);
}

TEST(WalkScanFolder, CancelDropsEvery50thCandidate) {
  TempDir dir;
  write_photos(dir, 120);
  auto expected = candidates_of(dir.path(), settings());
  expected.erase(expected.begin() + 100);
  expected.erase(expected.begin() + 50);
  expected.erase(expected.begin());
  request_cancel();
  auto out = walk(dir.path());
  reset_cancel();
  EXPECT_EQ(paths_of(out), expected);
  EXPECT_EQ(out.skipped, 3u);
}

TEST(WalkScanFolder, CandidateOrderWithOneAndEightThreads) {
  TempDir dir;
  write_photos(dir, 40);
  dir.write("sub/deeper/x.jpg", "x");
  dir.write("sub/y.jpg", "y");
  auto expected = candidates_of(dir.path(), settings());
  ASSERT_EQ(expected.size(), 42u);
  for (std::uint64_t threads : {1u, 8u}) {
    parallel::configure_data_pool(threads);
    EXPECT_EQ(parallel::data_pool_threads(), threads);
    EXPECT_EQ(paths_of(walk(dir.path())), expected) << threads << " threads";
  }
}

TEST(WalkScanFolder, RescanReusesEveryFileAndLeavesTheIndexAlone) {
  TempDir dir;
  TempDir data;
  data_dir::set_data_dir_override(data.path());
  write_photos(dir, 12);
  auto first = walk(dir.path(), settings(), nullptr, true);
  EXPECT_EQ(first.photos.size(), 12u);
  EXPECT_EQ(first.reused, 0u);
  const auto index_file = data_dir::meta_index_path();
  ASSERT_TRUE(fs::exists(index_file));
  const auto bytes = zeph_testing::read_file(index_file);
  const auto stamp = fs::last_write_time(index_file);

  auto second = walk(dir.path(), settings(), nullptr, true);
  EXPECT_EQ(second.reused, 12u);
  EXPECT_EQ(second.skipped, 0u);
  EXPECT_EQ(paths_of(second), paths_of(first));
  EXPECT_EQ(zeph_testing::read_file(index_file), bytes);
  EXPECT_EQ(fs::last_write_time(index_file), stamp);
}

TEST(FormatDuration, Table) {
  using std::chrono::nanoseconds;
  struct Case {
    long long ns;
    const char* text;
  } cases[] = {
      {0, "0ns"},
      {999, "999ns"},
      {850'000, "850µs"},
      {1'500'000'000, "1.5s"},
      {1'000'000, "1ms"},
      {12'345'678, "12.345678ms"},
      {1'000'000'001, "1.000000001s"},
      {1'000, "1µs"},
      {61'000'000'000, "61s"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(util::short_duration_text(nanoseconds(c.ns)), c.text) << c.ns;
}

TEST(RecordPhase, WholeMilliseconds) {
  std::vector<model::PhaseTiming> list;
  record_phase(list, "scan.walk", std::chrono::nanoseconds(2'999'999), 1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0], (model::PhaseTiming{"scan.walk", 2, 1}));
}

}  // namespace
}  // namespace zeph_core::search
