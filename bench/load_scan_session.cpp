// The load_scan_session command on a saved session of a synthetic 100,000-photo scan (every
// photo in `files`, a third of them also in groups of three), through the command table as the
// page calls it: from the dispatch to the reply's JSON text. Beside it, measured in the same
// run, the store's read alone (the row read and the payload parsed, no reply). Each with the
// peak memory it added over what the process held before.
// Goal: the command under 0.5 s.
//
//   load_scan_session [photos=100000] [rounds=5]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "commands/dispatch.h"
#include "data_dir/data_dir.h"
#include "json/codec.h"
#include "sessions/store.h"
#include "synthetic_scan.h"
#include "timing.h"

namespace {

// A field of /proc/self/status in kB.
std::uint64_t status_kb(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::strtoull(line.c_str() + field.size(), nullptr, 10);
  }
  return 0;
}

// Lets the peak resident size start again from the current one.
void reset_peak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

struct Measured {
  double ms = 0;
  double extra_mb = 0;  // peak resident size above the size at the start
};

template <typename F>
Measured measure(F&& run) {
  reset_peak();
  const std::uint64_t before = status_kb("VmRSS:");
  const auto t0 = zeph_bench::Clock::now();
  run();
  Measured m;
  m.ms = zeph_bench::ms_since(t0);
  const std::uint64_t peak = status_kb("VmHWM:");
  m.extra_mb = peak > before ? static_cast<double>(peak - before) / 1024 : 0;
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  namespace commands = zeph_app::commands;
  const std::size_t photos = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100'000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  std::string tmpl = (std::filesystem::temp_directory_path() / "zeph-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const std::filesystem::path dir = tmpl;
  zeph_core::data_dir::set_data_dir_override(dir);

  std::string id;
  {
    const auto output = zeph_bench::synthetic_scan_output(photos);
    auto meta = zeph_core::sessions::save_scan_session("/home/user/Pictures", output);
    if (!meta) {
      std::fprintf(stderr, "save failed: %s\n", meta.error().c_str());
      return 1;
    }
    id = meta->id;
  }
  zeph_app::AppHandle app;
  const std::string args = fmt::format(R"({{"id":"{}"}})", id);

  Measured best_command{1e30, 0}, best_read{1e30, 0}, best_write{1e30, 0};
  std::size_t reply_bytes = 0;
  for (int r = 0; r < rounds; ++r) {
    std::optional<zeph_core::model::ScanSessionData> loaded;
    const Measured read = measure([&] {
      auto session = zeph_core::sessions::read_scan_session(id);
      if (!session || !*session || (*session)->output.files.size() != photos) std::abort();
      loaded = std::move(*session);
    });
    const Measured write = measure([&] {
      if (zeph_core::json::to_json(loaded).empty()) std::abort();
    });

    const Measured command = measure([&] {
      std::promise<commands::Answer> answered;
      commands::ReplyHandle reply([&](commands::Answer a) { answered.set_value(std::move(a)); });
      if (!commands::dispatch_command(app, "load_scan_session", commands::Payload::text(args),
                                      "main", reply))
        std::abort();
      const commands::Answer answer = answered.get_future().get();
      if (!answer.ok) {
        std::fprintf(stderr, "load_scan_session failed: %s\n", answer.text.c_str());
        std::exit(1);
      }
      reply_bytes = answer.text.size();
    });
    std::printf(
        "round %d: command %.1f ms (+%.0f MB), store read %.1f ms (+%.0f MB), reply written from "
        "the record %.1f ms\n",
        r + 1, command.ms, command.extra_mb, read.ms, read.extra_mb, write.ms);
    if (command.ms < best_command.ms) best_command = command;
    if (read.ms < best_read.ms) best_read = read;
    if (write.ms < best_write.ms) best_write = write;
  }
  std::printf("photos %zu, reply %.1f MB\n", photos, static_cast<double>(reply_bytes) / 1e6);
  zeph_bench::report("load_scan_session, dispatch to reply text (best)", best_command.ms, 500);
  std::printf("%-58s %9.1f ms   (reference)\n", "store read alone (best)", best_read.ms);
  std::printf("%-58s %9.1f ms   (reference)\n", "reply written from the loaded record (best)",
              best_write.ms);
  std::printf("peak extra memory: command %.0f MB, store read %.0f MB\n", best_command.extra_mb,
              best_read.extra_mb);

  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return best_command.ms <= 500 ? 0 : 1;
}
