// The whole in-memory scan (walk to ordered groups) over a photo folder, cold and warm, beside
// `b3sum` over the same files and a bare libjpeg 1/8-scale decode of them in the same run.
//
//   scan [FOLDER] [--count N] [--json-out FILE] [--base BENCH]
//
// Without FOLDER it scans $TMPDIR/zeph-scan-bench-<N>-v<version>/ (N = 2000 by default),
// generated once (JPEGs of 2 to 12 MP with exact, resized, re-encoded, everyday-copy and burst
// duplicates, and the resized, re-encoded and everyday copies again in sets without capture
// times) and reused. For that folder it also counts, for the sets with and without capture
// times, how many copies of each kind share a group with their original, how often the
// original is kept ahead of its copy (and a burst's sharp shot first) with the default keep
// strategy, and how many pairs of one set share a group (and of different sets: false pairs).
// Cold: fresh hash cache, data directory and metadata index. Warm: the same scan again.
// --json-out writes the cold scan's groups as [["path", ...], ...].
// --base runs BENCH (another build's scan benchmark, e.g. one from before a change) over the
// same folder just before this build's scans, and prints its cold and warm walls beside these.
// Goals: cold wall <= 1.5 x (decode CPU + b3sum CPU) / cores; warm rescan under 2 s.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <jpeglib.h>
#include <tbb/parallel_for.h>
#include <nlohmann/json.hpp>

#include "compare/hash_pool.h"
#include "config/config.h"
#include "data_dir/data_dir.h"
#include "decode/analysis_cache.h"
#include "parallel/pool.h"
#include "scan_folder.h"
#include "search/scan.h"
#include "testing/photo_folder.h"
#include "testing/scan_run.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zeph_core::model::SimilarityGroup;

double secs(std::chrono::nanoseconds d) {
  return std::chrono::duration<double>(d).count();
}
double secs_since(Clock::time_point t) {
  return secs(Clock::now() - t);
}
double cpu_secs(const rusage& r) {
  return static_cast<double>(r.ru_utime.tv_sec + r.ru_stime.tv_sec) +
         static_cast<double>(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}
double children_cpu() {
  rusage r{};
  getrusage(RUSAGE_CHILDREN, &r);
  return cpu_secs(r);
}
double self_cpu() {
  rusage r{};
  getrusage(RUSAGE_SELF, &r);
  return cpu_secs(r);
}
double thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Args {
  std::optional<fs::path> folder;
  std::uint32_t count = 2000;
  std::optional<fs::path> json_out;
  std::optional<fs::path> base;
};

std::optional<Args> parse_args(int argc, char** argv) {
  Args a;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--count" && i + 1 < argc) {
      a.count = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--json-out" && i + 1 < argc) {
      a.json_out = argv[++i];
    } else if (arg == "--base" && i + 1 < argc) {
      a.base = fs::absolute(argv[++i]);
    } else if (!arg.starts_with("--") && !a.folder) {
      a.folder = fs::absolute(arg);
    } else {
      return std::nullopt;
    }
  }
  if (a.count == 0) return std::nullopt;
  return a;
}

using zeph_bench::temp_root;

// Runs b3sum over the files in chunks that keep argv small; wall and child CPU seconds.
struct Timing {
  double wall = 0;
  double cpu = 0;
  std::size_t files = 0;
};

std::optional<Timing> run_b3sum(const std::vector<fs::path>& files) {
  Timing t;
  const double cpu0 = children_cpu();
  const auto start = Clock::now();
  constexpr std::size_t kArgBytes = 64 * 1024;
  std::size_t i = 0;
  while (i < files.size()) {
    std::vector<std::string> args = {"b3sum", "--no-names"};
    std::size_t bytes = 0;
    while (i < files.size() && (bytes < kArgBytes || args.size() == 2)) {
      args.push_back(files[i].string());
      bytes += args.back().size() + 1;
      ++i;
    }
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "b3sum", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::nullopt;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
      return std::nullopt;
  }
  t.wall = secs_since(start);
  t.cpu = children_cpu() - cpu0;
  t.files = files.size();
  return t;
}

// The cold and warm walls of another build's scan benchmark over `folder`, read from its
// output (which goes nowhere else).
struct BaseWalls {
  double cold = 0, warm = 0;
  std::string cold_lines;  // its cold scan's figures as it printed them
};
std::optional<BaseWalls> run_base(const fs::path& bench, const fs::path& folder) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  std::string program = bench.string(), where = folder.string();
  std::vector<char*> argv = {program.data(), where.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  std::string out;
  if (rc == 0) {
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, std::size_t(n));
  }
  ::close(fds[0]);
  if (rc != 0) return std::nullopt;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return std::nullopt;
  std::optional<double> cold, warm;
  std::string cold_lines;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = std::min(out.find('\n', at), out.size());
    const std::string line = out.substr(at, end - at);
    double v = 0;
    if (std::sscanf(line.c_str(), "cold scan wall %lf", &v) == 1) cold = v;
    if (std::sscanf(line.c_str(), "warm rescan wall %lf", &v) == 1) warm = v;
    if (cold && !warm) cold_lines += line + "\n";
    at = end + 1;
  }
  if (!cold || !warm) return std::nullopt;
  return BaseWalls{*cold, *warm, cold_lines};
}

double load_average() {
  double load[1] = {0};
  return ::getloadavg(load, 1) == 1 ? load[0] : 0.0;
}

struct JpegError {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
};

// Reads the file and decodes it at 1/8 scale; false when it is no JPEG libjpeg takes.
bool decode_eighth(const fs::path& path, std::vector<unsigned char>& buf,
                   std::vector<unsigned char>& row) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  buf.resize(static_cast<std::size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(buf.data()), static_cast<std::streamsize>(buf.size())))
    return false;
  if (buf.size() < 3 || buf[0] != 0xFF || buf[1] != 0xD8) return false;
  jpeg_decompress_struct c{};
  JpegError err{};
  c.err = jpeg_std_error(&err.mgr);
  err.mgr.error_exit = [](j_common_ptr p) {
    std::longjmp(reinterpret_cast<JpegError*>(p->err)->jump, 1);
  };
  err.mgr.output_message = [](j_common_ptr) {};
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&c);
    return false;
  }
  jpeg_create_decompress(&c);
  jpeg_mem_src(&c, buf.data(), static_cast<unsigned long>(buf.size()));
  jpeg_read_header(&c, TRUE);
  c.scale_num = 1;
  c.scale_denom = 8;
  jpeg_start_decompress(&c);
  row.resize(static_cast<std::size_t>(c.output_width) *
             static_cast<std::size_t>(c.output_components));
  while (c.output_scanline < c.output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(&c, &r, 1);
  }
  jpeg_finish_decompress(&c);
  jpeg_destroy_decompress(&c);
  return true;
}

// Every file decoded in parallel; CPU is the sum of the decoding threads' CPU time.
Timing run_decode(const std::vector<fs::path>& files) {
  std::atomic<std::uint64_t> cpu_ns{0}, decoded{0};
  const auto start = Clock::now();
  zeph_core::parallel::data_pool().execute([&] {
    tbb::parallel_for(std::size_t{0}, files.size(), [&](std::size_t i) {
      thread_local std::vector<unsigned char> buf, row;
      const double c0 = thread_cpu();
      if (decode_eighth(files[i], buf, row)) decoded.fetch_add(1);
      cpu_ns.fetch_add(static_cast<std::uint64_t>((thread_cpu() - c0) * 1e9));
    });
  });
  Timing t;
  t.wall = secs_since(start);
  t.cpu = static_cast<double>(cpu_ns.load()) / 1e9;
  t.files = decoded.load();
  return t;
}

// Counts the pipeline's calls and nothing else.
struct QuietReporter : zeph_core::pipeline::ProgressReporter {
  void stage(std::string_view) override {}
  void progress(const zeph_core::model::ScanProgress&) override { ++ticks; }
  void partial_groups(const std::vector<SimilarityGroup>&) override {}
  void preview_groups(const std::vector<SimilarityGroup>&) override {}
  void state_bytes(std::uint64_t b) override { bytes = b; }
  std::uint64_t ticks = 0;
  std::uint64_t bytes = 0;
};

struct ScanFigures {
  zeph_testing::ScanRun run;
  double cpu = 0;
  std::uint64_t decodes = 0;  // analysis decodes of whole pictures
};

ScanFigures timed_scan(const fs::path& folder, const zeph_core::config::Config& config) {
  QuietReporter reporter;
  const double cpu0 = self_cpu();
  const std::uint64_t decodes0 = zeph_core::decode::decode_stats().full_decode;
  ScanFigures f{zeph_testing::run_scan(folder, config, reporter), 0, 0};
  f.cpu = self_cpu() - cpu0;
  f.decodes = zeph_core::decode::decode_stats().full_decode - decodes0;
  return f;
}

void print_scan(const char* label, const ScanFigures& f) {
  const auto& r = f.run;
  const double wall = secs(r.total());
  std::printf(
      "%-12s wall %7.2f s  %8.1f photos/s  (cache begin %.2f, walk %.2f, pipeline %.2f, "
      "cache end %.2f; process CPU %.1f s)\n",
      label, wall, static_cast<double>(r.photos.size()) / wall, secs(r.session_begin), secs(r.walk),
      secs(r.pipeline), secs(r.session_end), f.cpu);
  if (!r.result || !*r.result) return;
  const auto& report = (*r.result)->report;
  std::uint64_t staged = 0;
  std::printf("             stages:");
  for (const auto& [name, ms] : report.stage_ms) {
    std::printf(" %s %llu ms", name.c_str(), static_cast<unsigned long long>(ms));
    staged += ms;
  }
  // The streaming batches (perceptual hashing and the index) have no stage entry of their own.
  const double batches = secs(r.pipeline) - static_cast<double>(staged) / 1e3;
  std::printf("; streaming batches %.0f ms; %llu analysis decodes\n", batches * 1e3,
              static_cast<unsigned long long>(f.decodes));
  std::printf("             groups %zu (exact %llu), skipped %llu\n", r.groups().size(),
              static_cast<unsigned long long>(report.exact_groups),
              static_cast<unsigned long long>((*r.result)->skipped));
  // Merged by name, largest first, as the scan result lists them.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& p : r.profiling) {
    auto& [ms, count] = merged[p.name];
    ms += p.millis;
    count += p.count;
  }
  std::vector<std::pair<std::string, std::pair<std::uint64_t, std::uint64_t>>> list(merged.begin(),
                                                                                    merged.end());
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return a.second.first > b.second.first; });
  const auto pictures = merged.find("group.pictures");
  const auto decodes = merged.find("group.pictures.decode");
  if (pictures != merged.end() && decodes != merged.end()) {
    const auto [ms, pairs] = pictures->second;
    const auto [decode_ms, decoded] = decodes->second;
    std::printf(
        "             picture check: %llu ms for %llu pairs (%.1f %% of the pipeline); %llu "
        "pictures decoded in %llu ms (%.2f ms each, wall on the pool)\n",
        static_cast<unsigned long long>(ms), static_cast<unsigned long long>(pairs),
        100.0 * static_cast<double>(ms) / 1e3 / std::max(secs(r.pipeline), 1e-9),
        static_cast<unsigned long long>(decoded), static_cast<unsigned long long>(decode_ms),
        decoded ? static_cast<double>(decode_ms) / static_cast<double>(decoded) : 0.0);
    const auto figure = [&](const char* name) {
      const auto it = merged.find(name);
      return it == merged.end() ? std::pair<std::uint64_t, std::uint64_t>{} : it->second;
    };
    const auto aligned = figure("group.pictures.aligned").second;
    const auto held = figure("group.pictures.from_analysis").second;
    const auto photos = figure("group.pictures.photos").second;
    const auto [decode_cpu, decode_n] = figure("group.pictures.cpu.decode");
    const auto [points_cpu, points_n] = figure("group.pictures.cpu.key_points");
    const auto [match_cpu, looked] = figure("group.pictures.cpu.match");
    std::printf(
        "             picture check CPU: decode %.2f s (%llu), key points %.2f s (%llu), "
        "matching %.2f s (%llu pairs looked at, %llu of them alike as they stand; of their %llu "
        "photos %llu held from the analysis)\n",
        static_cast<double>(decode_cpu) / 1e3, static_cast<unsigned long long>(decode_n),
        static_cast<double>(points_cpu) / 1e3, static_cast<unsigned long long>(points_n),
        static_cast<double>(match_cpu) / 1e3, static_cast<unsigned long long>(looked),
        static_cast<unsigned long long>(aligned), static_cast<unsigned long long>(photos),
        static_cast<unsigned long long>(held));
  }
  if (const auto flat = merged.find("group.pictures.flat"); flat != merged.end())
    std::printf("             of it, the flat look: %llu ms for %llu pairs\n",
                static_cast<unsigned long long>(flat->second.first),
                static_cast<unsigned long long>(flat->second.second));
  std::printf("             profiling (summed over threads):");
  for (const auto& [name, v] : list)
    std::printf(" %s %llu ms/%llu", name.c_str(), static_cast<unsigned long long>(v.first),
                static_cast<unsigned long long>(v.second));
  std::printf("\n");
}

// A generated file's family, set kind, set number and role, from its name
// ("edits_0012_half.jpg"; "untimed_edits_0040_crop90.jpg" is of a set without capture times).
struct GeneratedName {
  bool timed = true;
  std::string kind, set, role;
  std::string family() const { return timed ? "timed" : "untimed"; }
  // The kind with its family, as the tables name it.
  std::string family_kind() const { return timed ? kind : "untimed " + kind; }
};
std::optional<GeneratedName> parse_generated(const std::string& path) {
  constexpr std::string_view kUntimed = "untimed_";
  std::string stem = fs::path(path).stem().string();
  const bool timed = !stem.starts_with(kUntimed);
  if (!timed) stem.erase(0, kUntimed.size());
  const auto a = stem.find('_'), b = stem.find('_', a == std::string::npos ? a : a + 1);
  if (a == std::string::npos || b == std::string::npos) return std::nullopt;
  return GeneratedName{timed, stem.substr(0, a), stem.substr(a + 1, b - a - 1), stem.substr(b + 1)};
}

struct CopyCount {
  std::uint64_t ahead = 0, grouped = 0, total = 0;
};
// By "kind/role" ("edits/crop90", "untimed edits/crop90") and "burst/sharp shot first".
using CopyCounts = std::map<std::string, CopyCount>;

// Per copy kind: of all the copies of that kind in the folder, how many share a group with
// their original (or with the original's byte copy, which may stand for it in the similarity
// search), and in how many of those it comes ahead of the copy; a byte copy counts against the
// original alone. Of the bursts, how often the sharp shot leads its group.
CopyCounts count_copies(const std::vector<SimilarityGroup>& groups,
                        const std::vector<fs::path>& files) {
  CopyCounts counts;
  const auto is_copy = [](const GeneratedName& n) {
    return (n.kind == "copies" || n.kind == "edits" || n.kind == "exact") && n.role != "original";
  };
  const auto row = [](const GeneratedName& n) { return n.family_kind() + "/" + n.role; };
  for (const auto& f : files) {
    auto n = parse_generated(f.string());
    if (!n) continue;
    if (is_copy(*n)) ++counts[row(*n)].total;
    if (n->kind == "burst" && n->role == "shot0") ++counts["burst/sharp shot first"].total;
  }
  // A copy's original is its photo "original"; a copy made with other pixels may also meet the
  // original's byte copy standing in for it in the similarity search.
  const auto byte_copy = [](const GeneratedName& n) {
    return n.kind == "exact" || (n.kind == "edits" && n.role == "later");
  };
  std::set<std::string> grouped, ahead;  // copies' paths
  for (const auto& g : groups) {
    std::map<std::string, std::size_t> original_at, stand_in_at;  // set -> first position
    for (std::size_t i = 0; i < g.photos.size(); ++i)
      if (auto n = parse_generated(g.photos[i].path)) {
        if (n->role == "original") original_at.try_emplace(n->kind + n->set, i);
        if (n->role == "original" || (byte_copy(*n) && n->role != "original"))
          stand_in_at.try_emplace(n->kind + n->set, i);
      }
    for (std::size_t i = 0; i < g.photos.size(); ++i) {
      auto n = parse_generated(g.photos[i].path);
      if (!n) continue;
      if (n->kind == "burst" && i == 0 && n->role == "shot2" &&
          std::all_of(g.photos.begin(), g.photos.end(), [&](const auto& p) {
            auto m = parse_generated(p.path);
            return m && m->kind == n->kind && m->set == n->set;
          })) {
        ++counts["burst/sharp shot first"].ahead;
        ++counts["burst/sharp shot first"].grouped;
      }
      if (!is_copy(*n)) continue;
      const auto& at = byte_copy(*n) ? original_at : stand_in_at;
      auto it = at.find(n->kind + n->set);
      if (it == at.end() || it->second == i) continue;
      grouped.insert(g.photos[i].path);
      if (it->second < i) ahead.insert(g.photos[i].path);
    }
  }
  for (const auto& path : grouped) {
    auto& c = counts[row(*parse_generated(path))];
    ++c.grouped;
    if (ahead.contains(path)) ++c.ahead;
  }
  return counts;
}

double percent(std::uint64_t part, std::uint64_t whole) {
  return whole ? 100.0 * static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The copies of each kind grouped with their original, the timed and the untimed family side
// by side, and of all copies of each family.
void print_recall(const CopyCounts& counts) {
  constexpr std::string_view kUntimed = "untimed ";
  std::map<std::string, std::pair<CopyCount, CopyCount>> rows;  // kind -> timed, untimed
  std::pair<CopyCount, CopyCount> all;
  for (const auto& [what, c] : counts) {
    if (what.starts_with("burst/")) continue;
    const bool untimed = what.starts_with(kUntimed);
    (untimed ? rows[what.substr(kUntimed.size())].second : rows[what].first) = c;
    auto& sum = untimed ? all.second : all.first;
    sum.grouped += c.grouped;
    sum.total += c.total;
  }
  std::printf("recall: copies grouped with their original, with and without capture times\n");
  std::printf("             %-24s %18s %7s   %18s %7s\n", "kind", "timed grouped/of", "%",
              "untimed grouped/of", "%");
  const auto cell = [](const CopyCount& c) {
    if (c.total == 0) return fmt::format("{:>18} {:>7}", "-", "");
    return fmt::format("{:>18} {:>5.1f} %", fmt::format("{}/{}", c.grouped, c.total),
                       percent(c.grouped, c.total));
  };
  for (const auto& [kind, c] : rows)
    std::printf("             %-24s %s   %s\n", kind.c_str(), cell(c.first).c_str(),
                cell(c.second).c_str());
  std::printf("             %-24s %s   %s\n", "all copies", cell(all.first).c_str(),
              cell(all.second).c_str());
}

// The original kept ahead of each kind of copy it is grouped with.
void print_keep_order(const CopyCounts& counts, const std::string& strategy) {
  std::printf("keep order (%s): the original kept ahead of each kind of copy it is grouped with\n",
              strategy.c_str());
  std::printf("             %-24s %7s %9s %7s  %s\n", "kind", "ahead", "grouped", "of", "ahead %");
  for (const auto& [what, c] : counts)
    std::printf("             %-24s %7llu %9llu %7llu  %5.1f %%\n", what.c_str(),
                static_cast<unsigned long long>(c.ahead),
                static_cast<unsigned long long>(c.grouped),
                static_cast<unsigned long long>(c.total), percent(c.ahead, c.grouped));
}

// Per family and overall: pairs of files of one generated set that share a group (of all such
// pairs), and pairs of files of different sets that do (a distinct photo is of the timed
// family; a pair of two families counts overall alone).
void print_pairs(const std::vector<SimilarityGroup>& groups, const std::vector<fs::path>& files) {
  struct Pairs {
    std::uint64_t found = 0, expected = 0, false_pairs = 0;
  };
  std::map<std::string, Pairs> by_family;
  Pairs all;
  std::map<std::string, std::pair<std::string, std::uint64_t>> set_sizes;  // set -> family, size
  for (const auto& f : files)
    if (auto n = parse_generated(f.string()); n && n->kind != "distinct") {
      auto& [family, size] = set_sizes[n->kind + n->set];
      family = n->family();
      ++size;
    }
  for (const auto& [set, s] : set_sizes) {
    by_family[s.first].expected += s.second * (s.second - 1) / 2;
    all.expected += s.second * (s.second - 1) / 2;
  }
  std::set<std::pair<std::string, std::string>> together;
  for (const auto& g : groups)
    for (std::size_t i = 0; i < g.photos.size(); ++i)
      for (std::size_t j = i + 1; j < g.photos.size(); ++j)
        together.insert(std::minmax(g.photos[i].path, g.photos[j].path));
  for (const auto& [a, b] : together) {
    const auto na = parse_generated(a), nb = parse_generated(b);
    const bool same =
        na && nb && na->kind != "distinct" && na->kind == nb->kind && na->set == nb->set;
    ++(same ? all.found : all.false_pairs);
    if (na && nb && na->timed == nb->timed) {
      auto& family = by_family[na->family()];
      ++(same ? family.found : family.false_pairs);
    }
  }
  const auto line = [](const char* family, const Pairs& p, const std::string& note) {
    std::printf(
        "pairs %-10s %llu of %llu pairs of one set share a group (recall %.2f %%); false pairs "
        "%llu%s\n",
        fmt::format("({}):", family).c_str(), static_cast<unsigned long long>(p.found),
        static_cast<unsigned long long>(p.expected), percent(p.found, p.expected),
        static_cast<unsigned long long>(p.false_pairs), note.c_str());
  };
  const Pairs &timed = by_family["timed"], &untimed = by_family["untimed"];
  line("timed", timed, "");
  line("untimed", untimed, "");
  line("all", all,
       fmt::format(" ({} of them across the families)",
                   all.false_pairs - timed.false_pairs - untimed.false_pairs));
}

std::vector<std::vector<std::string>> group_paths(const std::vector<SimilarityGroup>& groups) {
  std::vector<std::vector<std::string>> out;
  for (const auto& g : groups) {
    auto& paths = out.emplace_back();
    for (const auto& p : g.photos) paths.push_back(p.path);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  auto args = parse_args(argc, argv);
  if (!args) {
    std::fprintf(stderr, "usage: scan [FOLDER] [--count N] [--json-out FILE] [--base BENCH]\n");
    return 2;
  }
  std::size_t expected_groups = 0;
  const fs::path folder =
      args->folder ? *args->folder : zeph_bench::scan_bench_folder(args->count, expected_groups);
  const auto config = zeph_core::config::default_config();
  zeph_core::parallel::configure_data_pool(config.max_workers);

  std::vector<fs::path> files;
  std::uint64_t skipped_folders = 0, skipped_files = 0;
  if (auto w =
          zeph_core::search::walk_directory(folder, config, files, skipped_folders, skipped_files);
      !w) {
    std::fprintf(stderr, "%s\n", w.error().c_str());
    return 1;
  }
  std::uint64_t bytes = 0;
  for (const auto& f : files) {
    std::error_code ec;
    bytes += fs::file_size(f, ec);
  }
  const std::size_t cores = zeph_core::parallel::cpu_count();
  std::printf("folder %s: %zu photos, %.2f GB; cores %zu, data pool %zu threads, hash pool %zu\n",
              folder.c_str(), files.size(), static_cast<double>(bytes) / 1e9, cores,
              zeph_core::parallel::data_pool_threads(),
              zeph_core::compare::hash_pool_threads(config.max_workers));
  std::printf("(the files sit in the page cache: every pass below reads them from memory)\n");

  // b3sum first also brings the files into the page cache for everything after it.
  auto b3 = run_b3sum(files);
  if (!b3) {
    std::fprintf(stderr, "b3sum failed (installed by scripts/setup?)\n");
    return 1;
  }
  const Timing decode = run_decode(files);
  std::printf("b3sum        wall %7.2f s  CPU %7.2f s  (%zu files)\n", b3->wall, b3->cpu,
              b3->files);
  std::printf("decode 1/8   wall %7.2f s  CPU %7.2f s  (%zu JPEGs decoded, in parallel)\n",
              decode.wall, decode.cpu, decode.files);

  std::optional<BaseWalls> base;
  double base_load = 0;
  if (args->base) {
    base_load = load_average();
    base = run_base(*args->base, folder);
    if (!base) {
      std::fprintf(stderr, "the base benchmark %s failed or printed no walls\n",
                   args->base->c_str());
      return 1;
    }
  }
  const double load = load_average();

  std::string tmpl = (temp_root() / "zeph-scan-bench-state-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  const fs::path state = tmpl;
  zeph_core::data_dir::set_data_dir_override(state);

  const ScanFigures cold = timed_scan(folder, config);
  if (!cold.run.walk_error.empty() || !cold.run.result || !*cold.run.result) {
    std::fprintf(stderr, "cold scan failed: %s\n", cold.run.walk_error.c_str());
    return 1;
  }
  const ScanFigures warm = timed_scan(folder, config);
  print_scan("cold scan", cold);
  print_scan("warm rescan", warm);
  const bool same = group_paths(cold.run.groups()) == group_paths(warm.run.groups());
  std::printf("groups: cold %zu, warm %zu, identical: %s", cold.run.groups().size(),
              warm.run.groups().size(), same ? "yes" : "no");
  if (expected_groups) std::printf(" (the generated folder holds %zu)", expected_groups);
  std::printf("\n");
  if (!args->folder) {
    const CopyCounts counts = count_copies(cold.run.groups(), files);
    print_recall(counts);
    print_keep_order(counts, config.pick_strategy);
    print_pairs(cold.run.groups(), files);
  }

  const double cold_wall = secs(cold.run.total()), warm_wall = secs(warm.run.total());
  const double bound = 1.5 * (decode.cpu + b3->cpu) / static_cast<double>(cores);
  std::printf("goal: cold wall <= 1.5 x (decode CPU + b3sum CPU) / cores: %.2f s <= %.2f s: %s\n",
              cold_wall, bound, cold_wall <= bound ? "yes" : "no");
  std::printf("goal: warm < 2 s: %.2f s: %s\n", warm_wall, warm_wall < 2.0 ? "yes" : "no");

  if (base) {
    const auto change = [](double mine, double theirs) {
      return theirs > 0 ? 100.0 * (mine - theirs) / theirs : 0.0;
    };
    std::printf("base %s, same folder, just before (load %.1f):\n", args->base->c_str(), base_load);
    std::printf("%s", base->cold_lines.c_str());
    std::printf("             cold %7.2f s, warm %7.2f s\n", base->cold, base->warm);
    std::printf("this build (load %.1f): cold %7.2f s (%+.1f %%), warm %7.2f s (%+.1f %%)\n", load,
                cold_wall, change(cold_wall, base->cold), warm_wall, change(warm_wall, base->warm));
  }

  if (args->json_out) {
    nlohmann::json j = group_paths(cold.run.groups());
    std::ofstream out(*args->json_out);
    out << j.dump(1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", args->json_out->c_str());
      return 1;
    }
  }
  std::error_code ec;
  fs::remove_all(state, ec);
  return 0;
}
