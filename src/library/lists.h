#pragma once
// Saved playlists and found playlist files as lists: the ListRef argument, the lists answer, and
// the statements that edit saved playlists. Only rows of kind 'saved' are lists; the saved
// queue's row counts as no playlist. Statement errors read "library database: " and SQLite's
// message. A connection belongs to its caller's thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "library/playlists_db.h"

namespace vd::library {

// A saved playlist's id, or the path of a playlist file.
struct ListRef {
  std::variant<std::int64_t, std::string> value;
};
inline constexpr char LIST_REF_MISMATCH[] =
    "data did not match any variant of untagged enum ListRef";
// An integer that fits 64 signed bits, else a string; anything else throws LIST_REF_MISMATCH.
void from_json(const json& j, ListRef& ref);

struct ListsResult {
  std::vector<PlaylistSummary> saved;
  std::vector<std::string> found;
};
// Keys saved, found.
ojson to_json(const ListsResult& lists);

// The first summary whose name equals the trimmed `name` ignoring the case of A-Z only.
std::optional<PlaylistSummary> find_list_by_name(const std::vector<PlaylistSummary>& lists,
                                                 std::string_view name);

// The text a write for a missing playlist fails with; the queue's row gets the same.
inline constexpr char NO_SUCH_PLAYLIST[] = "FOREIGN KEY constraint failed";

namespace db {

// Entries of a saved playlist in position order; no entries for any other id.
Result<std::vector<Track>> saved_list_items(Db& db, std::int64_t id);
// Appends to the playlist `id`, or to a new one named with the trimmed `name`, reading and
// rewriting it in one transaction. An id that names no saved playlist fails, storing nothing.
Status append_to_list(Db& db, std::optional<std::int64_t> id, const std::string& name,
                      const std::vector<Track>& entries);
// Replaces the entries of the saved playlist matching the trimmed name, or of a new one.
Status save_list(Db& db, const std::string& name, const std::vector<Track>& entries);
// Drops the entries at those positions in one transaction; no saved playlist: nothing happens.
Status remove_list_entries(Db& db, std::int64_t id, const std::vector<std::size_t>& positions);
Status rename_list(Db& db, std::int64_t id, const std::string& name);
Status delete_list(Db& db, std::int64_t id);

}  // namespace db
}  // namespace vd::library
