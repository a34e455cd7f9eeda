// A thin RAII layer over the SQLite C API: connections, prepared statements, a per-connection
// statement cache whose handles reset their statement when released, and transactions.
// Errors are the database's own message texts.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <sqlite3.h>

namespace zeph_core::db {

enum class StepResult { Row, Done, Error };

class Statement {
 public:
  Statement() = default;
  explicit Statement(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { sqlite3_finalize(stmt_); }

  // Parameter indices start at 1. Each returns false when the bind is refused.
  bool bind(int index, std::int64_t value) noexcept;
  bool bind(int index, double value) noexcept;
  // The text is copied by SQLite, so the argument need not outlive the statement.
  bool bind(int index, std::string_view value) noexcept;
  // Not copied: the text must stay in place, unchanged, until the statement is reset or the
  // parameter bound again. For bulk writes whose texts outlive each row.
  bool bind_static(int index, std::string_view value) noexcept;
  bool bind_null(int index) noexcept;
  // The bytes are copied by SQLite, as texts are; an empty span stores an empty blob.
  bool bind_blob(int index, std::span<const std::uint8_t> bytes) noexcept;

  StepResult step() noexcept;
  // Steps to the end, discarding rows; false on an error.
  bool run() noexcept;

  // Column indices start at 0; valid after a step that gave Row.
  int column_type(int index) const noexcept { return sqlite3_column_type(stmt_, index); }
  std::int64_t column_int64(int index) const noexcept { return sqlite3_column_int64(stmt_, index); }
  double column_double(int index) const noexcept { return sqlite3_column_double(stmt_, index); }
  // Valid until the next step or reset.
  std::string_view column_text(int index) const noexcept;
  // Valid until the next step or reset; empty for an empty blob or NULL.
  std::span<const std::uint8_t> column_blob(int index) const noexcept;

  // Ends the current run and clears the bindings. A statement left mid-run keeps a read
  // snapshot open, which stops the write-ahead log from being checkpointed.
  void reset() noexcept;

  // The connection's latest error text.
  std::string error_message() const;
  sqlite3_stmt* handle() const noexcept { return stmt_; }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

// A statement borrowed from a connection's cache; it is reset when the handle goes away.
class CachedStatement {
 public:
  explicit CachedStatement(Statement* stmt) noexcept : stmt_(stmt) {}
  CachedStatement(CachedStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  CachedStatement& operator=(CachedStatement&&) = delete;
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;
  ~CachedStatement() {
    if (stmt_ != nullptr) stmt_->reset();
  }

  Statement& operator*() const noexcept { return *stmt_; }
  Statement* operator->() const noexcept { return stmt_; }

 private:
  Statement* stmt_;
};

class Connection {
 public:
  // Opens (or creates, per the flags) the database file; the error is SQLite's text.
  static std::expected<Connection, std::string> open(const std::filesystem::path& file, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs one or more statements separated by semicolons.
  std::expected<void, std::string> exec(const std::string& sql);
  std::expected<Statement, std::string> prepare(std::string_view sql);
  // Compiled once per connection; later calls with the same text reuse it.
  std::expected<CachedStatement, std::string> cached(std::string_view sql);

  bool set_busy_timeout(int milliseconds) noexcept;
  // The rowid of the latest successful INSERT on this connection.
  std::int64_t last_insert_rowid() const noexcept { return sqlite3_last_insert_rowid(db_); }
  // True outside an explicit transaction.
  bool autocommit() const noexcept { return sqlite3_get_autocommit(db_) != 0; }
  std::string error_message() const;
  sqlite3* handle() const noexcept { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  void close() noexcept;

  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept {
      return std::hash<std::string_view>{}(s);
    }
  };
  sqlite3* db_ = nullptr;
  std::unordered_map<std::string, std::unique_ptr<Statement>, TextHash, std::equal_to<>> cache_;
};

// BEGIN on construction through begin(); ROLLBACK when dropped without a successful commit.
class Transaction {
 public:
  static std::expected<Transaction, std::string> begin(Connection& conn,
                                                       const char* begin_sql = "BEGIN");
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  // On failure the transaction is rolled back (when it is still open) and the error returned.
  std::expected<void, std::string> commit();
  void rollback() noexcept;

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
};

}  // namespace zeph_core::db
