// Memory and time of the keep order of one exact group of byte copies (the scoring stage's
// ordering of the group, records in memory, no files), at 12,500, 25,000 and 50,000 copies:
// all written at one time, and written over two seconds (half in each, as a restored backup
// writes them). Each figure comes from a child process of its own, its address space capped,
// so a keep order that grows with the square of the group shows as "over the cap" instead of
// taking the machine's memory.
//
//   bash scripts/bench keep_order [--cap-mib N]        (default cap 3072 MiB)
//
// Goal: memory and time linear in the group (per-copy figures about equal across the sizes).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "model/photo.h"
#include "quality/scoring.h"

namespace {

// Heap bytes in use and the most in use since the last reset (this program's own counter).
std::atomic<std::int64_t> g_in_use{0};
std::atomic<std::int64_t> g_peak{0};

void note_alloc(std::size_t n) {
  const std::int64_t now = g_in_use.fetch_add(static_cast<std::int64_t>(n)) +
                           static_cast<std::int64_t>(n);
  std::int64_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

// Each block carries its size in front of it, so the counter sees every release.
constexpr std::size_t kHeader = alignof(std::max_align_t);

void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  note_alloc(n);
  return static_cast<char*>(p) + kHeader;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_in_use.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(block)));
  std::free(block);
}

}  // namespace

void* operator new(std::size_t n) {
  return counted_alloc(n);
}
void* operator new[](std::size_t n) {
  return counted_alloc(n);
}
void operator delete(void* p) noexcept {
  counted_free(p);
}
void operator delete[](void* p) noexcept {
  counted_free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  counted_free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  counted_free(p);
}

namespace {

using namespace zeph_core;

struct Figures {
  bool done = false;
  double ms = 0;
  std::int64_t peak_bytes = 0;
};

// One exact group of `n` byte copies; `seconds` = 1: all of one time, 2: half in each second.
model::SimilarityGroup byte_copies(std::size_t n, std::int64_t seconds) {
  model::SimilarityGroup g;
  g.algo = "blake3";
  g.photos.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    model::PhotoFile p;
    p.path = fmt::format("/restored/backup/{:03}/IMG_{:05}.JPG", i % 500, i);
    p.size = 4'200'000;
    p.modified_secs = 1'700'000'000 + static_cast<std::int64_t>(i) % seconds;
    p.extension = "jpg";
    p.captured_at = "2024-03-01T08:00:00";
    p.blake3 = std::string(64, 'b');
    g.photos.push_back(std::move(p));
  }
  return g;
}

// The keep order of one such group in this process: time and the heap's peak above what the
// group itself holds.
Figures measure(std::size_t n, std::int64_t seconds) {
  std::vector<model::SimilarityGroup> groups;
  groups.push_back(byte_copies(n, seconds));
  quality::ScoringOptions options;
  const std::int64_t before = g_in_use.load();
  g_peak = before;
  const auto t0 = std::chrono::steady_clock::now();
  quality::score_groups(groups, options, nullptr);
  Figures f;
  f.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  f.peak_bytes = g_peak.load() - before;
  f.done = true;
  return f;
}

// measure() in a child process whose address space is capped at `cap_bytes`.
Figures in_child(std::size_t n, std::int64_t seconds, std::uint64_t cap_bytes) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const rlimit cap{cap_bytes, cap_bytes};
    ::setrlimit(RLIMIT_AS, &cap);
    Figures f;
    try {
      f = measure(n, seconds);
    } catch (const std::bad_alloc&) {
      f.done = false;
    }
    const ssize_t wrote = ::write(fds[1], &f, sizeof f);
    ::_exit(wrote == sizeof f ? 0 : 1);
  }
  ::close(fds[1]);
  Figures f;
  const bool got = pid > 0 && ::read(fds[0], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
  ::close(fds[0]);
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  return got ? f : Figures{};
}

std::string cell(const Figures& f, std::size_t n) {
  if (!f.done) return fmt::format("{:>36}", "over the cap");
  const double per = static_cast<double>(n);
  return fmt::format("{:9.1f} ms {:8.1f} MiB {:5.2f} us/{:5.0f} B", f.ms,
                     static_cast<double>(f.peak_bytes) / (1 << 20), f.ms * 1e3 / per,
                     static_cast<double>(f.peak_bytes) / per);
}

}  // namespace

int main(int argc, char** argv) {
  std::uint64_t cap_mib = 3072;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--cap-mib" && i + 1 < argc) {
      cap_mib = std::strtoull(argv[++i], nullptr, 10);
    } else {
      std::fprintf(stderr, "usage: keep_order [--cap-mib N]\n");
      return 2;
    }
  }
  const std::size_t sizes[] = {12'500, 25'000, 50'000};
  std::printf("keep order of one exact group of byte copies (scoring stage), address space capped "
              "at %llu MiB per run;\n",
              static_cast<unsigned long long>(cap_mib));
  std::printf("each cell: time, heap peak above the group's own records, per copy (us / bytes)\n");
  std::printf("%-24s", "copies");
  for (std::size_t n : sizes) std::printf(" %36zu", n);
  std::printf("\n");
  for (const std::int64_t seconds : {1, 2}) {
    std::printf("%-24s", seconds == 1 ? "all of one time" : "written over 2 s");
    std::vector<Figures> row;
    for (std::size_t n : sizes) {
      row.push_back(in_child(n, seconds, cap_mib << 20));
      std::printf(" %s", cell(row.back(), n).c_str());
      std::fflush(stdout);
    }
    std::printf("\n");
    const bool linear = row.front().done && row.back().done &&
                        row.back().peak_bytes <= 5 * row.front().peak_bytes &&
                        row.back().ms <= 8 * row.front().ms;
    std::printf("%-24s 4x the copies: %s\n", "",
                linear ? "memory within 5x, time within 8x (linear)" : "NOT linear");
  }
  return 0;
}
