/*
 * Turns a folder into a list of photos in two phases. A single-threaded walk first gathers
 * candidate paths, leaving out excluded and trash folders and keeping one path for each file it
 * can identify; the metadata of the candidates is then read in parallel and put back in walk
 * order. The workers share one MetaStep, which holds the progress, the timings, the metadata index
 * and the reuse count. The index is loaded before the parallel phase and saved after it. Trouble
 * below the starting folder is logged, counted and added to the skip list, and does not end the
 * scan.
 */
#include "search/scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include "delta/meta_index.h"
#include "log/facade.h"
#include "log/panic.h"
#include "parallel/pool.h"
#include "search/cancel.h"
#include "search/metadata.h"
#include "search/skip_reason.h"
#include "sync/poison_mutex.h"
#include "util/duration_text.h"
#include "util/text.h"

namespace zeph_core::search {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::search::scan";

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string os_error(int err) {
  return std::strerror(err);
}

std::string lossy(const fs::path& p) {
  return util::lossy_utf8(p.native());
}

// The user's home trash ($XDG_DATA_HOME/Trash, default ~/.local/share/Trash).
std::optional<fs::path> home_trash() {
  const char* data = std::getenv("XDG_DATA_HOME");
  // Only an absolute XDG_DATA_HOME counts; an empty or relative one falls through to HOME. With
  // neither there is no home trash to compare with, and trash is recognised by folder name alone.
  if (data && *data == '/') return fs::path(data) / "Trash";
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".local/share/Trash";
  return std::nullopt;
}

// A folder at the top of a mount: its device differs from its parent's, or it is "/".
bool is_mount_top(const fs::path& folder) {
  struct stat self {
  }, parent{};
  if (::stat(folder.c_str(), &self) != 0) return false;
  if (::stat((folder / "..").c_str(), &parent) != 0) return false;
  // At "/" the parent ".." is the folder itself, so the devices agree and the equal inode gives it
  // away.
  return self.st_dev != parent.st_dev || self.st_ino == parent.st_ino;
}

// Trash folders hold files already deleted; keeping one of those while its original goes to
// the trash would leave no copy outside it.
bool is_trash_folder(const fs::path& folder, const std::optional<fs::path>& home) {
  // Both paths are compared as normalised text, so "." and ".." parts do not matter, but links are
  // not resolved.
  if (home && folder.lexically_normal() == home->lexically_normal()) return true;
  const std::string name = folder.filename().native();
  const std::string uid_trash = ".Trash-" + std::to_string(::getuid());
  if (name != ".Trash" && name != uid_trash) return false;
  // These names mean trash only at the top of a mount; the same name deeper down is walked like
  // any other folder. A bare relative name has no parent path, so "." stands in for it.
  return is_mount_top(folder.parent_path().empty() ? fs::path(".") : folder.parent_path());
}

enum class Kind { Folder, File, Skip };

struct Entry {
  std::string name;
  Kind kind = Kind::Skip;
  bool is_link = false;
  dev_t dev = 0;
  ino_t ino = 0;
  bool identified = false;  // dev and ino are known
};

// Reads the entries of one open folder with their kinds; a candidate file also gets its
// device and inode (following links).
struct Listing {
  std::vector<Entry> entries;
  // Set when reading broke off part-way; the entries read before that are kept and used.
  std::optional<int> read_error;
};

Listing read_listing(DIR* d, const config::Config& settings, const fs::path& dir) {
  Listing out;
  const int fd = ::dirfd(d);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells them apart. It
    // must be cleared before each call, or an error left by an earlier fstatat would pass for a
    // broken listing.
    errno = 0;
    dirent* e = ::readdir(d);
    if (!e) {
      if (errno != 0) out.read_error = errno;
      break;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    Entry entry;
    // The name is copied because the dirent belongs to the stream and may be overwritten by the
    // next readdir.
    entry.name = name;
    unsigned char type = e->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
      // Some file systems do not report an entry's type, so it is asked for here without following
      // links; otherwise a link to a folder would look like a folder and be walked.
      if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    if (type == DT_DIR) {
      entry.kind = Kind::Folder;
    } else if (type == DT_LNK) {
      // Links to folders are never followed; a dangling link is dropped silently.
      if (::fstatat(fd, e->d_name, &st, 0) != 0 || S_ISDIR(st.st_mode)) continue;
      // The link's own name decides, not its target's: "x.jpg" pointing to "data.bin" passes where
      // "jpg" is supported.
      if (!has_supported_extension(settings, dir / entry.name)) continue;
      entry.kind = Kind::File;
      entry.is_link = true;
      entry.dev = st.st_dev;
      entry.ino = st.st_ino;
      entry.identified = true;
    } else {
      // Special files such as FIFOs land here too if their extension fits; they are turned away
      // later, when their metadata is queried.
      if (!has_supported_extension(settings, dir / entry.name)) continue;
      entry.kind = Kind::File;
      // If this query fails the entry stays a candidate without an identity, so the walk does not
      // compare it with other paths.
      if (::fstatat(fd, e->d_name, &st, 0) == 0) {
        entry.dev = st.st_dev;
        entry.ino = st.st_ino;
        entry.identified = true;
      }
    }
    out.entries.push_back(std::move(entry));
  }
  return out;
}

// A folder whose listing is already in memory, with `next` marking where to go on after a
// subfolder. The directory stream is closed by then, so deep trees do not use up file descriptors.
struct Frame {
  fs::path dir;
  std::vector<Entry> entries;
  std::size_t next = 0;
};

// A folder that could not be listed: the error text and the system's error number.
struct FolderError {
  std::string text;
  int err = 0;
};

// Opens and reads one folder; nothing (and success) when it is excluded or a trash folder.
std::expected<std::optional<Frame>, FolderError> open_folder(const fs::path& dir,
                                                             const config::Config& settings,
                                                             const std::optional<fs::path>& trash,
                                                             std::uint64_t& skipped_folders,
                                                             SkipList* skips) {
  if (is_excluded_folder(settings, dir)) {
    ZLOG_DEBUG("跳過排除資料夾: {}", lossy(dir));
    return std::optional<Frame>{};
  }
  if (is_trash_folder(dir, trash)) return std::optional<Frame>{};
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    // Saved at once, because the formatting calls that follow may change errno.
    const int err = errno;
    return std::unexpected(
        FolderError{fmt::format("failed to read dir {}: {}", lossy(dir), os_error(err)), err});
  }
  Listing listing = read_listing(d, settings, dir);
  ::closedir(d);
  // A listing that broke off counts as a skipped folder, yet the frame is still returned, so the
  // photos already seen are not lost.
  if (listing.read_error) {
    ZLOG_WARN("skip unreadable entry in {}: {}", lossy(dir), os_error(*listing.read_error));
    ++skipped_folders;
    if (skips) skips->add(lossy(dir), "its listing broke off: " + os_error(*listing.read_error));
  }
  return std::optional<Frame>{Frame{dir, std::move(listing.entries), 0}};
}

struct Candidate {
  fs::path path;
  bool is_link = false;
  // Dropped candidates are marked and not erased, since `seen` refers to the others by their
  // position.
  bool dropped = false;
};

}  // namespace

// Compares lower-cased text by prefix: the entry "/Photos/Old" matches "/photos/old" and
// "/photos/old/2019". Entries that cannot be lower-cased are passed over, and links are not
// resolved.
bool is_excluded_folder(const config::Config& settings, const fs::path& folder) {
  if (settings.exclude_folders.empty()) return false;
  auto text = util::to_lower_full(lossy(folder));
  if (!text) return false;
  for (const auto& entry : settings.exclude_folders) {
    auto lowered = util::to_lower_full(entry);
    if (lowered && text->starts_with(*lowered)) return true;
  }
  return false;
}

// Walks depth first with a stack of its own in place of recursion, and adds to `candidates` only
// at the end, once it is settled which paths are kept.
std::expected<void, std::string> walk_directory(const fs::path& dir, const config::Config& settings,
                                                std::vector<fs::path>& candidates,
                                                std::uint64_t& skipped_folders,
                                                std::uint64_t& skipped_files, SkipList* skips) {
  const auto trash = home_trash();
  auto root = open_folder(dir, settings, trash, skipped_folders, skips);
  // Only a starting folder that cannot be opened makes the walk fail; one that is excluded or a
  // trash folder gives success with no candidates.
  if (!root) return std::unexpected(std::move(root.error().text));
  if (!*root) return {};

  std::vector<Candidate> found;
  // (device, inode) -> position in `found` of the path kept for that file.
  std::map<std::pair<dev_t, ino_t>, std::size_t> seen;
  std::vector<Frame> stack;
  stack.push_back(std::move(**root));

  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.entries.size()) {
      stack.pop_back();
      continue;
    }
    // `next` moves on before the subfolder is opened, so that the frame continues with the
    // following entry when it is on top again.
    Entry& entry = top.entries[top.next++];
    fs::path path = top.dir / entry.name;
    if (entry.kind == Kind::Folder) {
      if (!settings.include_subfolders) continue;
      auto sub = open_folder(path, settings, trash, skipped_folders, skips);
      if (!sub) {
        ZLOG_WARN("skip unreadable subfolder {}", sub.error().text);
        ++skipped_folders;
        if (skips) skips->add(lossy(path), io_skip_reason(sub.error().err, true));
      } else if (*sub) {
        stack.push_back(std::move(**sub));  // `top` is invalid from here on
      }
      continue;
    }
    // A path that is not UTF-8 could never be opened again from its text.
    if (!util::is_valid_utf8(path.native())) {
      ZLOG_WARN("skipped (name is not valid UTF-8): {}", lossy(path));
      ++skipped_files;
      if (skips) skips->add(lossy(path), std::string(kSkipNotUtf8));
      continue;
    }
    if (entry.identified) {
      // Records found.size(), the position that the push_back below will fill. The UTF-8 check has
      // to come first: a path turned away after this point would leave a position that belongs to
      // another file.
      auto [it, fresh] = seen.try_emplace({entry.dev, entry.ino}, found.size());
      if (!fresh) {
        // One file under two paths is one photo: keep the first path that is not a link.
        ++skipped_files;
        Candidate& kept = found[it->second];
        // With a link "a.jpg" found before its real file "b.jpg", the link is dropped and "b.jpg"
        // takes over. A second link, or a second hard link, never replaces the path that is kept.
        if (!kept.is_link || entry.is_link) {
          if (skips) skips->add(lossy(path), std::string(kSkipSecondName));
          continue;
        }
        kept.dropped = true;
        if (skips) skips->add(lossy(kept.path), std::string(kSkipSecondName));
        it->second = found.size();
      }
    }
    found.push_back(Candidate{std::move(path), entry.is_link, false});
  }
  for (auto& c : found)
    if (!c.dropped) candidates.push_back(std::move(c.path));
  return {};
}

void record_phase(std::vector<model::PhaseTiming>& profiling, std::string name,
                  std::chrono::nanoseconds elapsed, std::uint64_t count) {
  auto ns = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  profiling.push_back(model::PhaseTiming{std::move(name), ns / 1'000'000, count});
}

namespace {

// The state that the parallel workers share. Progress and timings have a lock each, so that
// reporting progress does not hold up a worker storing its timings.
struct MetaStep {
  struct Progress {
    std::uint64_t highest = 0;
    ScanProgressTarget* target = nullptr;
  };
  sync::PoisonMutex<Progress> progress;
  // The number of candidates, set before the workers start and only read by them.
  std::uint64_t total = 0;
  delta::SharedMetaIndex* index = nullptr;
  std::mutex profiling_lock;
  std::vector<model::PhaseTiming>* profiling = nullptr;
  std::atomic<std::uint64_t> reused{0};
};

void report_meta(ScanProgressTarget& target, std::uint64_t done, std::uint64_t total) {
  target.op_update("meta", done, total, 0);
  target.emit_scan_stage(model::ScanProgress{"meta", done, total, 0, 0, std::nullopt});
}

std::optional<model::PhotoFile> scan_one_photo(MetaStep& step, std::uint64_t index,
                                               const fs::path& path) {
  if (index % 50 == 0 && is_cancel_requested()) return std::nullopt;
  if (index % 25 == 0) {
    auto guard = step.progress.lock();
    // Workers finish out of order, so only a new highest index is reported: if 75 arrives after
    // 100 it is dropped, and the count never runs backwards. The report is made under the lock to
    // keep that order, and a poisoned lock merely silences progress.
    if (!guard.poisoned() && index > guard->highest) {
      guard->highest = index;
      report_meta(*guard->target, index, step.total);
    }
  }
  // Timings are collected locally, so the lock is held only for the append and not during the file
  // access.
  std::vector<model::PhaseTiming> mine;
  auto meta = read_photo_metadata(path, &mine, step.index);
  {
    std::lock_guard lock(step.profiling_lock);
    step.profiling->insert(step.profiling->end(), mine.begin(), mine.end());
  }
  if (!meta) {
    ZLOG_WARN("skipped (read error or not a file): {}", lossy(path));
    return std::nullopt;
  }
  // An empty file also comes back without a `fresh` entry though nothing was reused, hence the
  // test on the size.
  if (!meta->fresh && meta->photo.size > 0) step.reused.fetch_add(1);
  return std::move(meta->photo);
}

}  // namespace

std::expected<WalkOutcome, std::string> walk_scan_folder(std::string_view folder,
                                                         const config::Config& settings,
                                                         bool use_index,
                                                         std::vector<model::PhaseTiming>* profiling,
                                                         ScanProgressTarget& progress) {
  std::vector<model::PhaseTiming> private_profiling;
  if (!profiling) profiling = &private_profiling;
  const fs::path root{std::string(folder)};

  struct stat st {};
  if (::stat(root.c_str(), &st) != 0)
    return std::unexpected(fmt::format("folder not found: {}", folder));
  const auto started = Clock::now();

  std::vector<fs::path> candidates;
  std::uint64_t skipped_folders = 0;
  std::uint64_t skipped_files = 0;
  WalkOutcome outcome;
  if (auto walked = walk_directory(root, settings, candidates, skipped_folders, skipped_files,
                                   &outcome.skips);
      !walked)
    return std::unexpected(std::move(walked.error()));
  // Folders too deep for the system to open are named for that; the guess of the usual
  // causes stays for the rest. Only the walk has added to the list so far.
  const auto too_long = static_cast<std::uint64_t>(
      std::count(outcome.skips.reasons.begin(), outcome.skips.reasons.end(), kSkipNameTooLong));
  // With 5 skipped folders of which 2 have too long a name, the first warning says 3 and the
  // second 2.
  if (skipped_folders > too_long)
    ZLOG_WARN(
        "{} subfolder(s) could not be listed and were skipped (permissions / offline "
        "placeholder?)",
        skipped_folders - too_long);
  if (too_long > 0)
    ZLOG_WARN("{} subfolder(s) could not be listed and were skipped (file name too long)",
              too_long);

  const std::uint64_t found = candidates.size();
  const auto walk_time = Clock::now() - started;
  record_phase(*profiling, "scan.walk", walk_time, 1);
  ZLOG_INFO("found {} supported files (walk {}), reading metadata in parallel…", found,
            util::short_duration_text(walk_time));

  delta::SharedMetaIndex shared;
  if (use_index) shared.index = delta::load_meta_index();

  MetaStep step;
  // The temporary guard is released at the end of this statement, so the workers can take the
  // lock.
  step.progress.lock()->target = &progress;
  step.total = found;
  step.index = use_index ? &shared : nullptr;
  step.profiling = profiling;

  // One slot for each candidate: workers write to different elements and need no lock, and the
  // photos keep the order of the walk whichever thread finishes first.
  std::vector<std::optional<model::PhotoFile>> results(candidates.size());
  parallel::data_pool().execute([&] {
    tbb::parallel_for(
        tbb::blocked_range<std::size_t>(0, candidates.size()),
        [&](const tbb::blocked_range<std::size_t>& range) {
          for (std::size_t i = range.begin(); i != range.end(); ++i)
            zeph::run_guarded([&] { results[i] = scan_one_photo(step, i, candidates[i]); });
        });
  });
  // An empty file is no photo: skipped here, at the cost of its one query, rather than carried
  // through hashing, the stores and the result.
  std::uint64_t empty = 0;
  // A slot without a photo counts as a skipped file only if no cancel was requested, since after a
  // cancel it may belong to a file that was never looked at.
  for (std::size_t i = 0; i < results.size(); ++i) {
    if (results[i] && results[i]->size == 0) {
      ++empty;
      outcome.skips.add(std::move(results[i]->path), std::string(kSkipEmpty));
    } else if (results[i]) {
      outcome.photos.push_back(std::move(*results[i]));
    } else if (!is_cancel_requested()) {
      outcome.skips.add(lossy(candidates[i]), file_skip_reason(candidates[i], kSkipNotRegular));
    }
  }
  if (empty > 0) ZLOG_INFO("{} empty file(s) skipped", empty);

  // The workers are done, so the index is saved without its lock. This happens after a cancel too,
  // which keeps the entries read so far for the next scan.
  if (use_index) delta::save_meta_index(shared.index);
  // Workers report only multiples of 25, so with 60 candidates they stop at 50; this brings the
  // count to 60 of 60.
  report_meta(progress, found, found);

  // With 100 candidates, 90 photos, 2 skipped folders and 3 files skipped by the walk this gives
  // 15. Empty files and those left out by a cancel are part of the difference.
  outcome.skipped = found - outcome.photos.size() + skipped_folders + skipped_files;
  outcome.reused = step.reused.load();
  const auto total_time = Clock::now() - started;
  ZLOG_INFO(
      "scan done: {} photos ({} skipped after errors), {} EXIF reused, parallel read {}, total {}",
      outcome.photos.size(), outcome.skipped, outcome.reused,
      util::short_duration_text(total_time - walk_time), util::short_duration_text(total_time));
  ZLOG_INFO("delta scan: {} EXIF reused (skip open), {} skipped", outcome.reused, outcome.skipped);
  return outcome;
}

}  // namespace zeph_core::search
