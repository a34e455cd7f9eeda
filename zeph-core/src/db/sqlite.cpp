/*
 * Ties SQLite handles to objects that release them and turns result codes into bools, step results
 * or error texts. A connection hands out statements, either owned by the caller or borrowed from
 * its cache; these are bound, stepped, read and then reset before the next use. A transaction
 * keeps a pointer to its connection, which must therefore stay in place until the transaction
 * ends. Failures of step, exec and prepare are also passed to detail::note_failure.
 */
#include "db/sqlite.h"

#include <utility>

#include "db/store.h"

namespace zeph_core::db {

Statement& Statement::operator=(Statement&& other) noexcept {
  // Without this test, self-assignment would finalize the statement and then keep its dead handle.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

bool Statement::bind(int index, std::int64_t value) noexcept {
  return sqlite3_bind_int64(stmt_, index, value) == SQLITE_OK;
}

bool Statement::bind(int index, double value) noexcept {
  return sqlite3_bind_double(stmt_, index, value) == SQLITE_OK;
}

// The length is passed explicitly, so zero bytes inside the text are kept.
bool Statement::bind(int index, std::string_view value) noexcept {
  return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT,
                             SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::bind_static(int index, std::string_view value) noexcept {
  return sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_STATIC,
                             SQLITE_UTF8) == SQLITE_OK;
}

bool Statement::bind_null(int index) noexcept {
  return sqlite3_bind_null(stmt_, index) == SQLITE_OK;
}

bool Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) noexcept {
  // A null pointer would bind NULL rather than an empty blob.
  static constexpr std::uint8_t kNoBytes = 0;
  const void* data = bytes.empty() ? &kNoBytes : bytes.data();
  return sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT) == SQLITE_OK;
}

StepResult Statement::step() noexcept {
  const int rc = sqlite3_step(stmt_);
  switch (rc) {
    case SQLITE_ROW:
      return StepResult::Row;
    case SQLITE_DONE:
      return StepResult::Done;
    default:
      detail::note_failure(sqlite3_db_handle(stmt_), rc);
      return StepResult::Error;
  }
}

bool Statement::run() noexcept {
  for (;;) {
    switch (step()) {
      case StepResult::Row:
        // Goes on with the enclosing loop, not the switch, so the next row is fetched.
        continue;
      case StepResult::Done:
        return true;
      case StepResult::Error:
        return false;
    }
  }
}

std::string_view Statement::column_text(int index) const noexcept {
  // The text must be fetched before its length: reading a number as text converts it first, and
  // the byte count then refers to the converted form. NULL gives an empty view, as empty text
  // does; column_type tells them apart.
  const auto* text = sqlite3_column_text(stmt_, index);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

std::span<const std::uint8_t> Statement::column_blob(int index) const noexcept {
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
  if (bytes == nullptr) return {};
  return {bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt_, index))};
}

// sqlite3_reset alone keeps the bound values, so they are cleared separately and the next user of
// a cached statement does not inherit them. Its return code only repeats the error of the last
// step, which step has already reported.
void Statement::reset() noexcept {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::error_message() const {
  sqlite3* db = sqlite3_db_handle(stmt_);
  return db != nullptr ? sqlite3_errmsg(db) : "no statement";
}

std::expected<Connection, std::string> Connection::open(const std::filesystem::path& file,
                                                        int flags) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle that holds the message and must be closed. The
    // text is copied first, because closing frees it. The handle is null only when SQLite could
    // not allocate it.
    std::string message = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return std::unexpected(std::move(message));
  }
  // Makes later result codes name the exact cause, such as which kind of constraint failed, so
  // note_failure receives the finer code.
  sqlite3_extended_result_codes(db, 1);
  return Connection(db);
}

// Cached statements live on the heap, so borrowed handles stay valid when the connection moves. A
// Transaction does not follow the move, as it points at the Connection object itself.
Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  close();
}

void Connection::close() noexcept {
  cache_.clear();  // statements first, so the close below frees everything at once
  // The v2 close tolerates statements from prepare that are still alive: SQLite keeps the
  // connection's resources until the last one is finalized.
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

// Statements run in order up to the first failure. Those before it keep their effect unless a
// surrounding transaction is rolled back.
std::expected<void, std::string> Connection::exec(const std::string& sql) {
  char* err = nullptr;
  if (const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err); rc != SQLITE_OK) {
    detail::note_failure(db_, rc);
    std::string message = err != nullptr ? err : sqlite3_errmsg(db_);
    sqlite3_free(err);
    return std::unexpected(std::move(message));
  }
  return {};
}

// Compiles only the first statement in the text, and anything after it is ignored. Text holding
// just spaces or comments succeeds in SQLite without giving a statement, hence the separate null
// check.
std::expected<Statement, std::string> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  if (const int rc =
          sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
      rc != SQLITE_OK) {
    detail::note_failure(db_, rc);
    sqlite3_finalize(stmt);
    return std::unexpected(error_message());
  }
  if (stmt == nullptr) return std::unexpected(std::string("empty statement"));
  return Statement(stmt);
}

// The lookup is by exact text, so a difference in spacing compiles a second statement. Two live
// handles for the same text share one statement, and the first one released resets it under the
// other, so hold one at a time.
std::expected<CachedStatement, std::string> Connection::cached(std::string_view sql) {
  if (auto it = cache_.find(sql); it != cache_.end()) return CachedStatement(it->second.get());
  auto stmt = prepare(sql);
  if (!stmt) return std::unexpected(std::move(stmt.error()));
  // On the heap so that the address given out survives a rehash of the map.
  auto owned = std::make_unique<Statement>(std::move(*stmt));
  Statement* raw = owned.get();
  cache_.emplace(std::string(sql), std::move(owned));
  return CachedStatement(raw);
}

bool Connection::set_busy_timeout(int milliseconds) noexcept {
  return sqlite3_busy_timeout(db_, milliseconds) == SQLITE_OK;
}

std::string Connection::error_message() const {
  return sqlite3_errmsg(db_);
}

std::expected<Transaction, std::string> Transaction::begin(Connection& conn,
                                                           const char* begin_sql) {
  if (auto r = conn.exec(begin_sql); !r) return std::unexpected(std::move(r.error()));
  return Transaction(conn);
}

std::expected<void, std::string> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(std::string("no transaction"));
  // The error text is copied into r here, before the rollback below can replace the connection's
  // message.
  auto r = conn_->exec("COMMIT");
  if (!r) {
    rollback();
    return r;
  }
  // Clearing the pointer stops the destructor from rolling back, and makes a second commit report
  // "no transaction".
  conn_ = nullptr;
  return {};
}

void Transaction::rollback() noexcept {
  if (conn_ == nullptr) return;
  // A failed COMMIT may already have ended the transaction (SQLite rolls back on some errors).
  if (!conn_->autocommit()) sqlite3_exec(conn_->handle(), "ROLLBACK", nullptr, nullptr, nullptr);
  conn_ = nullptr;
}

}  // namespace zeph_core::db
