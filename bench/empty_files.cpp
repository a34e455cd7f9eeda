// The skip of files under the size floor: a whole scan (walk, metadata, pipeline) of 100,000
// empty files, beside the stat walk of 100,000 files of a photo's size (sparse 3 MB files, so
// no 300 GB is written) in the same run. Goal: the empty files' scan costs about what their
// stat walk costs, a small multiple of it, and its memory stays flat.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "config/config.h"
#include "data_dir/data_dir.h"
#include "parallel/pool.h"
#include "testing/quiet_reporter.h"
#include "testing/scan_run.h"
#include "timing.h"

namespace {

namespace fs = std::filesystem;
using zeph_bench::Clock;
using zeph_bench::ms_since;

constexpr int kFolders = 100;
constexpr int kPerFolder = 1000;
constexpr off_t kPhotoBytes = 3 << 20;

fs::path make_scratch() {
  std::string tmpl = (fs::temp_directory_path() / "zeph-bench-empty-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// kFolders x kPerFolder files of `bytes` each (sparse: nothing is written).
void make_tree(const fs::path& tree, off_t bytes) {
  for (int f = 0; f < kFolders; ++f) {
    const fs::path dir = tree / fmt::format("d{}", f);
    fs::create_directories(dir);
    for (int i = 0; i < kPerFolder; ++i) {
      const fs::path file = dir / fmt::format("IMG_{:05}.jpg", i);
      const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || (bytes > 0 && ::ftruncate(fd, bytes) != 0)) std::abort();
      ::close(fd);
    }
  }
}

// What `find DIR -type f -printf '%s'` does: list every folder and stat every file.
std::uint64_t stat_walk(const fs::path& tree) {
  std::uint64_t total = 0;
  for (const auto& e : fs::recursive_directory_iterator(tree)) {
    struct stat st {};
    if (::stat(e.path().c_str(), &st) == 0 && S_ISREG(st.st_mode))
      total += static_cast<std::uint64_t>(st.st_size);
  }
  return total;
}

}  // namespace

int main() {
  const fs::path scratch = make_scratch();
  zeph_core::data_dir::set_data_dir_override(scratch / "data");
  zeph_core::parallel::configure_data_pool(std::nullopt);
  make_tree(scratch / "empty", 0);
  make_tree(scratch / "photos", kPhotoBytes);
  const double files = double{kFolders} * kPerFolder;

  auto t = Clock::now();
  const std::uint64_t bytes = stat_walk(scratch / "photos");
  const double stat_ms = ms_since(t);

  zeph_testing::QuietReporter reporter;
  const long rss_before = zeph_bench::rss_kib();
  std::uint64_t skipped = 0;
  double scan_ms = 0;
  {
    zeph_bench::RssPeak peak;
    t = Clock::now();
    auto run =
        zeph_testing::run_scan(scratch / "empty", zeph_core::config::default_config(), reporter);
    scan_ms = ms_since(t);
    std::printf("  walk and metadata %.1f ms, pipeline %.1f ms, cache session %.1f ms\n",
                run.walk.count() / 1e6, run.pipeline.count() / 1e6,
                (run.session_begin + run.session_end).count() / 1e6);
    skipped = run.walk_skipped;
    if (run.result && *run.result) skipped += (*run.result)->skipped;
    std::printf("peak resident set during the scan: %.0f MiB (before %.0f MiB)\n",
                peak.stop() / 1024.0, rss_before / 1024.0);
  }
  std::printf("stat walk of %.0f files of 3 MB (%.1f GB claimed)          %9.1f ms\n", files,
              bytes / 1e9, stat_ms);
  std::printf(
      "scan of %.0f empty files (%llu skipped)                  %9.1f ms  (%.1fx the stat walk)\n",
      files, static_cast<unsigned long long>(skipped), scan_ms, scan_ms / stat_ms);
  zeph_bench::report("scan of 100,000 empty files, goal 4x their stat walk", scan_ms, 4 * stat_ms);
  std::error_code ec;
  fs::remove_all(scratch, ec);
  return 0;
}
