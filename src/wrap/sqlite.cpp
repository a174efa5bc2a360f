/*
 * Runs SQL on SQLite through objects that own their handles: a Connection prepares Statements, a
 * Statement binds, steps and reads columns, and a Transaction brackets work on a Connection it
 * only points to. SQLite's return codes become Status or Result values that carry just the
 * message, so a caller that must tell busy from constraint asks last_code() before making another
 * call on the connection. Statements from cached() are shared by the cache and the caller, and the
 * share count shows whether one is in use. The Connection must stay in place while a Transaction
 * on it is open.
 */
#include "wrap/sqlite.h"

#include <sqlite3.h>

#include <list>
#include <unordered_map>

namespace vd::sqlite {
namespace {

constexpr std::size_t kCacheSize = 32;

// The mask drops the extended part of a code: SQLITE_BUSY_SNAPSHOT is 517, and 517 & 0xff is 5,
// SQLITE_BUSY.
Code code_of(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE:
      return Code::ok;
    case SQLITE_BUSY:
      return Code::busy;
    case SQLITE_LOCKED:
      return Code::locked;
    case SQLITE_CONSTRAINT:
      return Code::constraint;
    default:
      return Code::other;
  }
}

// SQLite keeps one message per connection and later calls overwrite it, so this must run right
// after the failing call. Without a handle only the general text for rc is available.
std::string message(sqlite3* db, int rc) {
  if (db) return sqlite3_errmsg(db);
  return sqlite3_errstr(rc);
}

}  // namespace

// ---- Statement

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& other) noexcept
    : stmt_(std::exchange(other.stmt_, nullptr)), db_(std::exchange(other.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

// Fits calls that succeed with SQLITE_OK alone; SQLITE_ROW and SQLITE_DONE would count as failures
// here, so step() tests its own codes.
Status Statement::check(int rc) {
  if (rc == SQLITE_OK) return {};
  return fail(message(db_, rc));
}

Status Statement::bind(int index, std::nullptr_t) { return check(sqlite3_bind_null(stmt_, index)); }

Status Statement::bind(int index, std::int64_t value) {
  return check(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind(int index, double value) {
  return check(sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes before returning, so the caller's buffer may go
  // away before the statement runs. A view whose data pointer is null binds NULL, not empty text.
  return check(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind(int index, Blob blob) {
  return check(
      sqlite3_bind_blob64(stmt_, index, blob.bytes.data(), blob.bytes.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(message(db_, rc));
}

// Both ways out reset the statement, which ends its hold on the database and drops the bindings,
// so values must be bound again before each run.
Status Statement::run() {
  for (;;) {
    auto row = step();
    if (!row.ok()) {
      std::string text = row.error();
      reset();
      return fail(std::move(text));
    }
    if (!*row) break;
  }
  reset();
  return {};
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bound values; without this a parameter left unbound in the next run would
  // silently reuse the old one.
  sqlite3_clear_bindings(stmt_);
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

std::int64_t Statement::int64(int column) const { return sqlite3_column_int64(stmt_, column); }

double Statement::real(int column) const { return sqlite3_column_double(stmt_, column); }

std::string Statement::text(int column) const { return std::string(text_view(column)); }

std::string_view Statement::text_view(int column) const {
  // The text must be fetched before its length: the fetch may convert the value, and the length
  // then counts the converted bytes. An integer 42 gives "42" and 2.
  const auto* p = sqlite3_column_text(stmt_, column);
  int n = sqlite3_column_bytes(stmt_, column);
  if (!p) return {};
  return {reinterpret_cast<const char*>(p), static_cast<std::size_t>(n)};
}

// The NULL test comes first because int64() reads NULL as 0, the same as a stored 0, and because a
// converting read can make the column type unreliable.
std::optional<std::int64_t> Statement::opt_int64(int column) const {
  if (is_null(column)) return std::nullopt;
  return int64(column);
}

std::optional<double> Statement::opt_real(int column) const {
  if (is_null(column)) return std::nullopt;
  return real(column);
}

std::optional<std::string> Statement::opt_text(int column) const {
  if (is_null(column)) return std::nullopt;
  return text(column);
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

// ---- Connection

struct Connection::Cache {
  // Most recently used at the front.
  std::list<std::pair<std::string, std::shared_ptr<Statement>>> order;
  // Keys are views into the strings held by the list nodes. List nodes keep their address when
  // spliced, so keys and iterators stay valid, but an index entry must go before its node does.
  std::unordered_map<std::string_view, decltype(order)::iterator> index;
};

Connection::Connection() : cache_(std::make_unique<Cache>()) {}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {
  // cached() uses cache_ without a null check, so the moved-from connection gets a new empty one.
  other.cache_ = std::make_unique<Cache>();
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // Closing first empties this cache, so the swap hands the other object an empty cache and no
    // statements of the old database.
    close();
    db_ = std::exchange(other.db_, nullptr);
    std::swap(cache_, other.cache_);
  }
  return *this;
}

void Connection::close() {
  if (cache_) {
    cache_->index.clear();
    cache_->order.clear();
  }
  // close_v2 defers the close while a cached statement is still held elsewhere.
  if (db_) sqlite3_close_v2(std::exchange(db_, nullptr));
}

Result<Connection> Connection::open(const std::string& path, OpenMode mode) {
  int flags = SQLITE_OPEN_NOMUTEX;
  if (mode == OpenMode::read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI;
  }
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle; its message is copied out before the handle is
    // closed.
    std::string text = message(db, rc);
    if (db) sqlite3_close_v2(db);
    return fail(std::move(text));
  }
  sqlite3_extended_result_codes(db, 0);
  Connection c;
  c.db_ = db;
  return c;
}

Status Connection::set_busy_timeout(std::chrono::milliseconds timeout) {
  int rc = sqlite3_busy_timeout(db_, static_cast<int>(timeout.count()));
  if (rc != SQLITE_OK) return fail(message(db_, rc));
  return {};
}

Status Connection::exec(const char* sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &err);
  if (rc == SQLITE_OK) return {};
  // SQLite allocates err, so sqlite3_free must release it after the copy; it accepts null.
  std::string text = err ? std::string(err) : message(db_, rc);
  sqlite3_free(err);
  return fail(std::move(text));
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt) sqlite3_finalize(stmt);
    return fail(message(db_, rc));
  }
  // Blank or comment-only text prepares without error but yields no statement.
  if (!stmt) return fail("not an SQL statement");
  return Statement(stmt, db_);
}

Result<std::shared_ptr<Statement>> Connection::cached(std::string_view sql) {
  auto& cache = *cache_;
  if (auto it = cache.index.find(sql); it != cache.index.end()) {
    auto entry = it->second;
    // A count of 1 means only the cache holds the statement. Otherwise a caller may be in the
    // middle of its rows, and a reset would break that loop, so a separate statement is prepared
    // and left out of the cache.
    if (entry->second.use_count() == 1) {
      cache.order.splice(cache.order.begin(), cache.order, entry);
      entry->second->reset();
      return entry->second;
    }
    auto fresh = prepare(sql);
    if (!fresh.ok()) return std::move(fresh).take_error();
    return std::make_shared<Statement>(std::move(*fresh));
  }
  auto stmt = prepare(sql);
  if (!stmt.ok()) return std::move(stmt).take_error();
  auto shared = std::make_shared<Statement>(std::move(*stmt));
  cache.order.emplace_front(std::string(sql), shared);
  // The key views the node's own string, since the caller's sql may not outlive this call.
  cache.index.emplace(cache.order.front().first, cache.order.begin());
  // The 33rd text pushes out the least recently used one; a caller still holding that statement
  // keeps it alive.
  if (cache.order.size() > kCacheSize) {
    cache.index.erase(cache.order.back().first);
    cache.order.pop_back();
  }
  return shared;
}

Result<std::int64_t> Connection::query_int64(std::string_view sql) {
  auto stmt = prepare(sql);
  if (!stmt.ok()) return std::move(stmt).take_error();
  auto row = stmt->step();
  if (!row.ok()) return std::move(row).take_error();
  if (!*row) return fail("no row");
  return stmt->int64(0);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

Code Connection::last_code() const { return db_ ? code_of(sqlite3_errcode(db_)) : Code::other; }

std::string Connection::last_message() const { return db_ ? sqlite3_errmsg(db_) : "no connection"; }

bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---- Transaction

Result<Transaction> Transaction::begin(Connection& db) {
  // IMMEDIATE takes the write lock now, so a competing writer shows up here and not at the first
  // write.
  auto status = db.exec("BEGIN IMMEDIATE");
  if (!status.ok()) return std::move(status).take_error();
  return Transaction(&db);
}

Transaction::~Transaction() { rollback(); }

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Status Transaction::commit() {
  if (!db_) return fail("no open transaction");
  auto status = db_->exec("COMMIT");
  if (!status.ok()) {
    // A failed COMMIT can leave the transaction open or already rolled back by SQLite; ROLLBACK is
    // an error in the second case, hence the test.
    if (db_->in_transaction()) (void)db_->exec("ROLLBACK");
    db_ = nullptr;
    return status;
  }
  db_ = nullptr;
  return {};
}

void Transaction::rollback() {
  if (!db_) return;
  if (db_->in_transaction()) (void)db_->exec("ROLLBACK");
  db_ = nullptr;
}

}  // namespace vd::sqlite
