/*
 * Opens the library database, either read-write with its schema brought up to date or read-only
 * for queries. The read-write path sets the connection up first, then runs the missing migration
 * scripts and the new version number in one transaction, so a failed migration leaves the old
 * schema and the old number together.
 */
#include "library/db.h"

#include <chrono>
#include <thread>

#include "library/texts.h"

namespace vd::library {
namespace {

using Clock = std::chrono::steady_clock;

// Only a busy database is tried again, every 10 ms until DB_BUSY_TIMEOUT has passed; any other
// error returns at once.
Status set_wal(Db& db) {
  const auto start = Clock::now();
  for (;;) {
    auto status = db.exec("PRAGMA journal_mode=WAL");
    if (status.ok()) return status;
    if (db.last_code() != sqlite::Code::busy || Clock::now() - start > DB_BUSY_TIMEOUT) {
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Runs after BEGIN IMMEDIATE; any failure leaves the transaction for the caller to roll back.
Result<bool> migrate_locked(Db& db) {
  auto version = db::user_version(db);
  if (!version.ok()) return std::move(version).take_error();
  // Compared as unsigned, so a negative version becomes a huge number and is refused too, instead
  // of serving as an index below.
  if (static_cast<std::uint64_t>(*version) > static_cast<std::uint64_t>(LIBRARY_SCHEMA_VERSION)) {
    return false;
  }
  // Script N stands at index N - 1: a file at version 3 runs indexes 3 and 4 and ends at 5, a new
  // file at 0 runs all five.
  for (auto v = *version; v < LIBRARY_SCHEMA_VERSION; ++v) {
    auto status = db.exec(LIBRARY_MIGRATIONS[static_cast<std::size_t>(v)]);
    if (!status.ok()) return db_error(status.error());
  }
  if (*version != LIBRARY_SCHEMA_VERSION) {
    auto status = db.exec("PRAGMA user_version = 5");
    if (!status.ok()) return db_error(status.error());
  }
  return true;
}

}  // namespace

std::filesystem::path library_db_path(const std::filesystem::path& data_folder) {
  return data_folder / DB_FILE_NAME;
}

Error db_error(std::string_view text) {
  std::string out(DB_ERROR_PREFIX);
  out += text;
  return fail(std::move(out));
}

Error db_error(const Db& db) { return db_error(db.last_message()); }

namespace db {
Result<std::int64_t> user_version(Db& connection) {
  auto v = connection.query_int64("PRAGMA user_version");
  if (!v.ok()) return db_error(v.error());
  return *v;
}
}  // namespace db

Result<Db> open_library_db(const std::filesystem::path& path) {
  auto opened = Db::open(path.string(), sqlite::OpenMode::read_write_create);
  if (!opened.ok()) return db_error(opened.error());
  Db db = std::move(*opened);
  // The order matters: the busy time-out comes first so the later steps can wait, and all run
  // before the transaction, inside which SQLite changes neither the journal mode to WAL nor
  // foreign_keys. The `+` turns each lambda into a plain function pointer, giving the list one
  // type.
  for (auto step :
       {+[](Db& d) { return d.set_busy_timeout(DB_BUSY_TIMEOUT); },
        +[](Db& d) { return set_wal(d); }, +[](Db& d) { return d.exec("PRAGMA foreign_keys = 1"); },
        +[](Db& d) { return d.exec("PRAGMA synchronous = NORMAL"); }}) {
    auto status = step(db);
    if (!status.ok()) return db_error(status.error());
  }
  // Taken before the version is read, so of two openers the second sees what the first one
  // committed.
  auto tx = sqlite::Transaction::begin(db);
  if (!tx.ok()) return db_error(tx.error());
  auto migrated = migrate_locked(db);
  // Already prefixed by migrate_locked; db_error here would double the prefix.
  if (!migrated.ok()) return std::move(migrated).take_error();
  if (!*migrated) {
    tx->rollback();
    return fail(std::string(NEWER_LIBRARY_TEXT));
  }
  auto committed = tx->commit();
  if (!committed.ok()) return db_error(committed.error());
  return db;
}

Result<Db> open_library_db_readonly(const std::filesystem::path& path) {
  auto opened = Db::open(path.string(), sqlite::OpenMode::read_only);
  if (!opened.ok()) return db_error(opened.error());
  // The time-out belongs to the connection, not the file, so each reader sets its own.
  auto status = opened->set_busy_timeout(DB_BUSY_TIMEOUT);
  if (!status.ok()) return db_error(status.error());
  return std::move(*opened);
}

}  // namespace vd::library
