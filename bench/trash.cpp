// Timed harness for the trash: 10,000 moves with their manifest, then the undo of 5,000 files
// (one restore each, as the page asks for them, each noted for the history, with the moves
// kept between restores as the restore command keeps them) against a trash
// that holds the 10,000 other items. Runs in a temporary HOME with the real GIO trash (local
// VFS). Goals: 3 s and 5 s. Last, the same number of moves by GIO alone, for reference.
//   trash [moves] [restores]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "action/delete.h"
#include "action/restore.h"
#include "action/restore_log.h"
#include "platform/freedesktop_trash.h"

namespace fs = std::filesystem;
namespace action = zeph_core::action;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<std::string> make_files(const fs::path& dir, const std::string& prefix, int n) {
  fs::create_directories(dir);
  std::vector<std::string> paths;
  paths.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const fs::path p = dir / (prefix + std::to_string(i) + ".jpg");
    std::ofstream(p, std::ios::binary) << "photo bytes " << i;
    paths.push_back(p.native());
  }
  return paths;
}

// Splits the time of a run between the trash itself and the engine around it.
class TimedTrash final : public action::Trash {
 public:
  explicit TimedTrash(action::Trash& inner) : inner_(inner) {}
  double move_s = 0, find_s = 0, restore_s = 0;

  std::expected<std::optional<action::TrashItem>, std::string> move(const fs::path& p) override {
    const auto t = Clock::now();
    auto r = inner_.move(p);
    move_s += seconds_since(t);
    return r;
  }
  std::expected<std::vector<action::TrashItem>, std::string> list() override {
    const auto t = Clock::now();
    auto r = inner_.list();
    find_s += seconds_since(t);
    return r;
  }
  std::expected<std::vector<action::TrashItem>, std::string> list_for(const fs::path& p) override {
    const auto t = Clock::now();
    auto r = inner_.list_for(p);
    find_s += seconds_since(t);
    return r;
  }
  std::expected<void, std::string> restore(const action::TrashItem& item) override {
    const auto t = Clock::now();
    auto r = inner_.restore(item);
    restore_s += seconds_since(t);
    return r;
  }

 private:
  action::Trash& inner_;
};

}  // namespace

int main(int argc, char** argv) {
  const int moves = argc > 1 ? std::atoi(argv[1]) : 10'000;
  const int restores = argc > 2 ? std::atoi(argv[2]) : 5'000;

  std::string tmpl = (fs::temp_directory_path() / "zeph-bench-trash-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return 1;
  const fs::path root = tmpl;
  // Before the first GLib call: GLib caches these folders.
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  ::setenv("GIO_USE_VFS", "local", 1);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  fs::create_directories(root / "home");

  zeph_app::platform::FreedesktopTrash real;
  const std::vector<std::string> roots{(root / "photos").native()};

  TimedTrash timed(real);
  const auto batch = make_files(root / "photos/batch", "b", moves);
  auto start = Clock::now();
  auto result =
      action::delete_to_recycle_bin(timed, root / "data", batch, true, roots, {}, "delete-bench");
  const double move_s = seconds_since(start);
  if (!result || result->deleted != static_cast<std::uint64_t>(moves)) {
    std::fprintf(stderr, "moves failed\n");
    return 1;
  }
  std::printf("%d moves with manifest: %.3f s (goal 3 s); in the trash itself %.3f s\n", moves,
              move_s, timed.move_s);

  // The batch above is the rest of the trash; these are the ones to restore.
  const auto targets = make_files(root / "photos/undo", "u", restores);
  if (auto purged = action::delete_to_recycle_bin(real, root / "data", targets, true, roots, {},
                                                  "delete-bench-undo");
      !purged || purged->deleted != static_cast<std::uint64_t>(restores)) {
    std::fprintf(stderr, "moves to undo failed\n");
    return 1;
  }
  TimedTrash undo(real);
  action::MoveLedger ledger;  // kept across the restores, as the restore command keeps it
  start = Clock::now();
  for (const auto& p : targets) {
    if (auto r = action::restore_from_recycle_bin(undo, ledger, root / "data", p); !r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
  }
  const double restore_s = seconds_since(start);
  std::printf(
      "%d restores against %d other items: %.3f s (goal 5 s); finding %.3f s, moving back %.3f s\n",
      restores, moves, restore_s, undo.find_s, undo.restore_s);

  // The same number of moves by GIO alone, in this run: what the trash itself costs, beside
  // the engine's record of each move and the item it made.
  const auto plain = make_files(root / "photos/plain", "g", moves);
  start = Clock::now();
  for (const auto& p : plain) {
    GFile* file = g_file_new_for_path(p.c_str());
    const gboolean ok = g_file_trash(file, nullptr, nullptr);
    g_object_unref(file);
    if (!ok) {
      std::fprintf(stderr, "GIO move failed: %s\n", p.c_str());
      return 1;
    }
  }
  std::printf("reference: %d moves by GIO alone: %.3f s\n", moves, seconds_since(start));

  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}
