// Timed harness for export_scan_report: the HTML report of 2,000 groups (five 12 MP photos
// each) through the command, with an empty preview cache, so the report makes its 90 new
// thumbnails. Reference measured in the same run: the same report with the thumbnails made
// one at a time on the calling thread. Figures: the time (and the process's CPU time, which
// tells a busy machine from a slow export), and the peak growth of resident memory during the
// command. Goal: under 5 s cold.
//   report_export [groups] [width] [height]
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "action/history.h"
#include "action/report.h"
#include "commands/dispatch.h"
#include "commands/report_thumbs.h"
#include "data_dir/data_dir.h"
#include "json/codec.h"
#include "runtime/app.h"
#include "testing/image_fixtures.h"
#include "timing.h"

namespace fs = std::filesystem;
namespace commands = zeph_app::commands;
using zeph_bench::Clock;

namespace {

constexpr std::size_t kPerGroup = 5;

// The preview cache's thumbnails, each made on the calling thread when asked: what the
// report cost before it asked for its thumbnails together.
class OneAtATime final : public zeph_core::action::ThumbnailSource {
 public:
  explicit OneAtATime(fs::path folder) : inner_(std::move(folder)) {}
  std::optional<std::string> cached(const std::string& path) override {
    return inner_.cached(path);
  }
  std::expected<std::string, std::string> generate(const std::string& path) override {
    return inner_.generate(path);
  }

 private:
  commands::PreviewCacheThumbs inner_;
};

// Groups of five photos; the photos that can reach the page are hard links of one JPEG (one
// file on disk, a preview-cache entry and a decode each).
std::vector<zeph_core::model::SimilarityGroup> make_groups(const fs::path& dir, std::size_t count,
                                                           std::uint32_t w, std::uint32_t h) {
  fs::create_directories(dir);
  const fs::path original = dir / "original.jpg";
  {
    const std::string jpeg = zeph_testing::encode_jpeg(zeph_testing::photo_like(w, h));
    std::FILE* f = std::fopen(original.c_str(), "wb");
    std::fwrite(jpeg.data(), 1, jpeg.size(), f);
    std::fclose(f);
  }
  const auto size = fs::file_size(original);
  std::vector<zeph_core::model::SimilarityGroup> groups(count);
  for (std::size_t g = 0; g < count; ++g) {
    for (std::size_t k = 0; k < kPerGroup; ++k) {
      zeph_core::model::PhotoFile p;
      p.path = (dir / fmt::format("{:04}/IMG_{:06}.jpg", g / 100, g * kPerGroup + k)).native();
      p.size = size;
      p.extension = "jpg";
      p.width = w;
      p.height = h;
      p.composite_score = 50.0f + static_cast<float>(k);
      if (g < 60) {  // only the first 60 groups are shown
        fs::create_directories(fs::path(p.path).parent_path());
        fs::create_hard_link(original, p.path);
      }
      groups[g].photos.push_back(std::move(p));
    }
    groups[g].reclaimable_bytes = size * (kPerGroup - 1);
    groups[g].algo = "dhash";
  }
  return groups;
}

// CPU time of the whole process (every thread) so far.
double cpu_ms() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// Runs the command and waits for its answer.
commands::Answer call(zeph_app::AppHandle& app, std::string_view name, std::string args) {
  std::promise<commands::Answer> answered;
  auto answer = answered.get_future();
  commands::ReplyHandle reply([&](commands::Answer a) { answered.set_value(std::move(a)); });
  commands::dispatch_command(app, name, commands::Payload::text(std::move(args)), "main", reply);
  return answer.get();
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 2000;
  const auto w = static_cast<std::uint32_t>(argc > 2 ? std::atoi(argv[2]) : 4000);
  const auto h = static_cast<std::uint32_t>(argc > 3 ? std::atoi(argv[3]) : 3000);

  char tmpl[] = "/tmp/zeph-bench-report-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  const fs::path root = tmpl;
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  ::unsetenv("USERPROFILE");
  fs::create_directories(root / "home/Downloads");

  std::printf("making %zu groups of %zu photos (%ux%u JPEG)...\n", count, kPerGroup, w, h);
  const auto groups = make_groups(root / "photos", count, w, h);
  const std::string keeps = "[]";

  // Reference: the same page, thumbnails one at a time, into a cache of its own.
  zeph_core::data_dir::set_data_dir_override(root / "data-reference");
  double cpu0 = cpu_ms();
  auto t0 = Clock::now();
  OneAtATime one(zeph_core::data_dir::thumbs_dir());
  const auto reference = zeph_core::action::export_html_report(
      "/photos", groups, {}, zeph_core::action::downloads_dir(), one);
  const double reference_ms = zeph_bench::ms_since(t0);
  const double reference_cpu = cpu_ms() - cpu0;
  if (!reference) {
    std::fprintf(stderr, "reference export failed: %s\n", reference.error().c_str());
    return 1;
  }

  // The command, with its own empty preview cache.
  zeph_core::data_dir::set_data_dir_override(root / "data");
  zeph_app::AppHandle app;
  const std::string args = fmt::format(R"({{"folder": "/photos", "groups": {}, "keepSets": {}}})",
                                       zeph_core::json::to_json(groups), keeps);
  const long before = zeph_bench::rss_kib();
  zeph_bench::RssPeak peak;
  cpu0 = cpu_ms();
  t0 = Clock::now();
  const auto answer = call(app, "export_scan_report", args);
  const double cold_ms = zeph_bench::ms_since(t0);
  const double cold_cpu = cpu_ms() - cpu0;
  const long growth = peak.stop() - before;
  if (!answer.ok) {
    std::fprintf(stderr, "export failed: %s\n", answer.text.c_str());
    return 1;
  }
  const auto page = *zeph_core::json::from_json<std::string>(answer.text);

  std::printf("export_scan_report of %zu groups (%zu photos), empty preview cache\n", count,
              count * kPerGroup);
  zeph_bench::report("  thumbnails made on the thumbnail pool (the command)", cold_ms, 5000);
  std::printf("  %-56s %9.1f ms   (reference, same run)\n", "thumbnails made one at a time",
              reference_ms);
  std::printf("  speed-up %.2fx; CPU time %.0f ms (pool) and %.0f ms (one at a time)\n",
              reference_ms / cold_ms, cold_cpu, reference_cpu);
  std::printf("  peak extra resident memory %.1f MiB; page %.1f KiB\n",
              static_cast<double>(growth) / 1024.0,
              static_cast<double>(fs::file_size(page)) / 1024.0);
  fs::remove_all(root);
  return 0;
}
