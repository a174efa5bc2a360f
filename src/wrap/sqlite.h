#pragma once
// Thin RAII layer over SQLite: a connection with a small cache of prepared statements, statements
// that take values only through bindings, and a transaction that rolls back unless committed.
// Error texts are SQLite's own messages, without any prefix; callers add theirs.
// A connection and its statements are used by one thread at a time (opened without SQLite's mutex).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "util/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace vd::sqlite {

enum class OpenMode {
  read_write_create,  // read-write, create when missing, URI file names allowed
  read_only,          // read-only, never creates
};

// A BLOB value to bind; text values (also paths as raw bytes) bind as std::string_view.
struct Blob {
  std::string_view bytes;
};

// SQLite's primary result code of the last failure, for callers that retry on busy.
enum class Code { ok, busy, locked, constraint, other };

class Statement {
public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binds by 1-based index. Text is bound as its bytes, unchanged (no UTF-8 check).
  Status bind(int index, std::nullptr_t);
  Status bind(int index, std::int64_t value);
  // Other integers (and bool) bind as 64-bit values; unsigned 64-bit values must fit.
  template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, std::int64_t>) Status
      bind(int index, T value) {
    return bind(index, static_cast<std::int64_t>(value));
  }
  Status bind(int index, double value);
  Status bind(int index, std::string_view text);
  Status bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Status bind(int index, Blob blob);
  template <class T>
  Status bind(int index, const std::optional<T>& value) {
    if (!value) return bind(index, nullptr);
    return bind(index, *value);
  }

  // Resets the statement, clears old bindings and binds the arguments to indexes 1..n.
  template <class... A>
  Status bind_all(const A&... args) {
    reset();
    int index = 0;
    Status status;
    [[maybe_unused]] bool ok = ((status = bind(++index, args)).ok() && ...);
    return status;
  }

  // One step: true when a row is there, false when done, or the error text.
  Result<bool> step();
  // Steps until done, ignoring rows; then resets. Returns the error text of a failing step.
  Status run();
  // Resets for another run and clears the bindings (never fails: the last step's error was
  // already reported).
  void reset();

  // Columns of the current row, 0-based. A NULL reads as 0, 0.0 or "".
  bool is_null(int column) const;
  std::int64_t int64(int column) const;
  double real(int column) const;
  std::string text(int column) const;  // the stored bytes, unchanged
  // The same bytes in place: valid until the next step, reset or column read of this column.
  std::string_view text_view(int column) const;
  std::optional<std::int64_t> opt_int64(int column) const;
  std::optional<double> opt_real(int column) const;
  std::optional<std::string> opt_text(int column) const;
  int column_count() const;

  explicit operator bool() const { return stmt_ != nullptr; }
  sqlite3_stmt* raw() const { return stmt_; }

private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Status check(int rc);

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

class Connection {
public:
  Connection();
  ~Connection();
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens without SQLite's internal mutex. The error is SQLite's message.
  static Result<Connection> open(const std::string& path, OpenMode mode);

  Status set_busy_timeout(std::chrono::milliseconds timeout);
  // Runs a batch of statements that takes no values (DDL, pragmas, BEGIN/COMMIT).
  Status exec(const char* sql);
  // Prepares one statement (the text must hold exactly one statement).
  Result<Statement> prepare(std::string_view sql);
  // A statement from the connection's cache, reset with no bindings, compiled on first use.
  // The pointer stays valid while the connection lives; when the same text is still in use by
  // another caller (nested use), a fresh uncached statement is handed out instead.
  Result<std::shared_ptr<Statement>> cached(std::string_view sql);
  // First column of the first row of a statement without values, as an integer.
  Result<std::int64_t> query_int64(std::string_view sql);

  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;
  // Result code of the last failure on this connection.
  Code last_code() const;
  std::string last_message() const;
  bool in_transaction() const;  // false in autocommit mode

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }
  void close();

private:
  struct Cache;
  sqlite3* db_ = nullptr;
  std::unique_ptr<Cache> cache_;
};

// "BEGIN IMMEDIATE" on construction through begin(); "ROLLBACK" on destruction unless committed.
class Transaction {
public:
  static Result<Transaction> begin(Connection& db);  // BEGIN IMMEDIATE
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // COMMIT; when it fails, ROLLBACK is run (its own failure ignored) and the commit's error
  // returned.
  Status commit();
  void rollback();

private:
  explicit Transaction(Connection* db) : db_(db) {}
  Connection* db_ = nullptr;
};

}  // namespace vd::sqlite
