// The hash-cache database: its folder, opening it with schema and migration, a small pool of
// reading connections and one shared connection for writing.
//
// Process-wide locks nest in one order only: the cache session, then the connection pool,
// then the shared connection, then the folder setting.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <type_traits>
#include <utility>

#include "db/sqlite.h"
#include "db/store.h"

namespace zeph_core::cache {

inline constexpr std::uint64_t MAX_POOLED_CONNECTIONS = 4;

// Sets the hash-cache folder. A different folder closes every idle connection and the shared
// one, then runs the one-time purge of legacy cache files there. Never fails.
void set_cache_dir(std::optional<std::filesystem::path> dir);
// The current folder; empty while none is set.
std::optional<std::filesystem::path> cache_dir();
// The folder joined with "zeph-cache.db"; empty while no folder is set.
std::optional<std::filesystem::path> cache_db_path();

// A new connection, with the folder, file, schema and migration in place; empty when the
// database cannot be opened. A damaged or newer file is set aside first (the only line it
// logs), and a fresh one made.
std::optional<db::Connection> open_cache_db();

// The hash-cache database as a store of ours: its label and the newest schema version.
const db::StoreKind& cache_store_kind();

// Closes the idle pooled connections and starts a new generation; connections in use come
// back under their old generation and are closed when next taken.
void clear_connection_pool();

// Drops the shared connection; the next user opens a new one.
void drop_shared_connection();

// A non-owning callable reference, so the pool code stays out of the header.
class ConnectionOp {
 public:
  template <typename F>
  ConnectionOp(F& f) noexcept  // NOLINT(google-explicit-constructor)
      : obj_(&f), call_([](void* o, db::Connection& c) { (*static_cast<F*>(o))(c); }) {}
  void operator()(db::Connection& c) const { call_(obj_, c); }

 private:
  void* obj_;
  void (*call_)(void*, db::Connection&);
};

namespace detail {
bool run_pooled(ConnectionOp op);
bool run_shared(ConnectionOp op);
}  // namespace detail

// Runs a read on a pooled connection (or, with all pooled connections busy, on the shared one
// while holding the pool); nothing when no connection can be had.
template <typename F>
auto with_pooled_connection(F&& f) -> std::optional<std::invoke_result_t<F&, db::Connection&>> {
  std::optional<std::invoke_result_t<F&, db::Connection&>> out;
  auto op = [&](db::Connection& c) { out.emplace(f(c)); };
  if (!detail::run_pooled(op)) return std::nullopt;
  return out;
}

// Runs an operation on the shared connection while holding it; nothing when it cannot be had.
template <typename F>
auto with_shared_connection(F&& f) -> std::optional<std::invoke_result_t<F&, db::Connection&>> {
  std::optional<std::invoke_result_t<F&, db::Connection&>> out;
  auto op = [&](db::Connection& c) { out.emplace(f(c)); };
  if (!detail::run_shared(op)) return std::nullopt;
  return out;
}

// A snapshot of the pool's bookkeeping (diagnostics and tests).
struct ConnectionPoolState {
  std::uint64_t open_count = 0;
  std::uint64_t generation = 0;
  std::uint64_t idle = 0;
};
ConnectionPoolState connection_pool_state();

}  // namespace zeph_core::cache
