/*
 * Reads a preference from a SQLite database into a process-wide atomic, and writes keep choices to
 * photo rows in one transaction. aesthetic_bump() reads the atomic alone, so a changed row shows
 * after the next read_user_pref. The write works on a connection its caller holds open, while the
 * read opens its own.
 */
#include "pipeline/pref.h"

#include <atomic>
#include <string_view>

#include <fmt/format.h>

#include "db/store.h"
#include "log/facade.h"

namespace zeph_core::pipeline {
namespace {

constexpr std::string_view kLogTarget = "zeph_core::pipeline::pref";

// NOMUTEX drops SQLite's own lock on the connection, so two threads must not use one at once.
constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;

std::atomic<float> g_aesthetic_bump{0.0f};

float query_bump(const std::filesystem::path& path) {
  auto conn = open_pref_db(path);
  if (!conn) return 0;
  auto st = conn->prepare("SELECT value FROM user_pref WHERE key = ?1");
  if (!st || !st->bind(1, std::string_view("aesthetic_bump"))) return 0;
  if (st->step() != db::StepResult::Row) return 0;
  return static_cast<float>(st->column_double(0));
}

}  // namespace

std::expected<db::Connection, std::string> open_pref_db(const std::filesystem::path& path) {
  // Comes before open, which with kOpenFlags would create a missing file itself.
  db::create_private_file(path);  // the file it may create holds the user's paths later
  auto conn = db::Connection::open(path, kOpenFlags);
  if (!conn) return std::unexpected(std::move(conn.error()));
  conn->set_busy_timeout(5000);
  return std::move(*conn);
}

float read_user_pref(const std::filesystem::path& path) {
  const float bump = query_bump(path);
  // A failed read stores 0 over an earlier bump. Relaxed order is enough, as no other data is
  // published with the float.
  g_aesthetic_bump.store(bump, std::memory_order_relaxed);
  return bump;
}

float aesthetic_bump() noexcept {
  return g_aesthetic_bump.load(std::memory_order_relaxed);
}

std::expected<void, std::string> write_user_overrides(
    db::Connection& conn, std::span<const std::pair<std::string, bool>> overrides) {
  if (overrides.empty()) return {};
  auto tx = db::Transaction::begin(conn, "BEGIN DEFERRED");
  if (!tx) return std::unexpected(fmt::format("failed to begin override tx: {}", tx.error()));
  auto st = conn.prepare("UPDATE photos SET user_override = ?1 WHERE path = ?2");
  if (!st) return std::unexpected(fmt::format("failed to prepare override stmt: {}", st.error()));
  for (const auto& [path, keep] : overrides) {
    if (!st->bind(1, static_cast<std::int64_t>(keep ? 1 : 0)) ||
        !st->bind(2, std::string_view(path)) || !st->run())
      return std::unexpected(fmt::format("failed to record override: {}", st->error_message()));
    // SQLite refuses new bindings on a stepped statement until it is reset.
    st->reset();
  }
  st = db::Statement();  // a live statement would keep COMMIT from finishing cleanly
  if (auto r = tx->commit(); !r)
    return std::unexpected(fmt::format("failed to commit override tx: {}", r.error()));
  ZLOG_INFO("pipeline.stage6: batch user overrides n={}", overrides.size());
  return {};
}

}  // namespace zeph_core::pipeline
