#pragma once
// The listener's preferences: one JSON object in "settings.json", kept in memory as a map in
// byte order of the keys and rewritten whole through "settings.tmp" on every set.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace vd {

class Settings {
public:
  // Writes `text` to `tmp`, then renames it over `target`; a test seam for failed writes.
  using Writer =
      std::function<Status(const std::filesystem::path& tmp, const std::filesystem::path& target,
                           const std::string& text)>;

  // Never fails: a missing, unreadable or malformed file gives an empty store.
  static std::shared_ptr<Settings> load(std::filesystem::path path);
  // The same over bytes already read (used by load and the fuzz target).
  static std::shared_ptr<Settings> from_text(std::filesystem::path path, std::string_view text);

  // A copy of the stored value, or null when the key is absent.
  json get(const std::string& key) const;
  // Stores the value (it stays in memory even when the write fails) and rewrites the file.
  Status set(const std::string& key, json value);

  const std::filesystem::path& path() const { return path_; }
  // The temporary file each write of the file at `path` goes through.
  static std::filesystem::path temp_path(const std::filesystem::path& path);
  void set_writer(Writer writer);

  // The pretty text the file holds for `map`.
  static std::string serialize(const json& map);

private:
  Settings(std::filesystem::path path, json map);

  std::filesystem::path path_;
  mutable std::mutex mutex_;
  json map_;
  Writer writer_;
};

namespace settings_texts {
inline constexpr const char* NO_FOLDER = "no settings folder";
inline constexpr const char* COULD_NOT_SAVE = "could not save settings: ";
}  // namespace settings_texts

}  // namespace vd
