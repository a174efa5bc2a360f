#pragma once
// The library database file: opening (read-write with the schema brought up to date, or
// read-only) and the schema's migrations. Every failure reads "library database: " followed by
// SQLite's message, except the refusal of a newer file. A connection belongs to one thread.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"
#include "wrap/sqlite.h"

namespace vd::library {

using Db = sqlite::Connection;

// The ordered migration scripts; a file at user_version N has had scripts 1..N applied.
extern const std::array<const char*, 5> LIBRARY_MIGRATIONS;

// The data folder joined with "dorv.db".
std::filesystem::path library_db_path(const std::filesystem::path& data_folder);

// Read-write: WAL, foreign keys, synchronous NORMAL, 5 s busy time-out, migrations to version 5
// in one transaction. A file from a newer version is refused and left untouched.
Result<Db> open_library_db(const std::filesystem::path& path);
// Read-only; never creates the file, runs no pragma and no migration.
Result<Db> open_library_db_readonly(const std::filesystem::path& path);

// "library database: " + text.
Error db_error(std::string_view text);
// The connection's last SQLite message, prefixed.
Error db_error(const Db& db);

namespace db {
Result<std::int64_t> user_version(Db& connection);
}  // namespace db

}  // namespace vd::library
