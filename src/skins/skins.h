#pragma once
// The skin store: the built-in skin read once at start, the files of the added skin in use, the
// look ("original" or "classic") and a version that changes whenever what the pages draw from may
// have changed. Added skins are archives "<name>.wsz" in the data folder's "skins".
//
// Every method may be called from any thread; the commands and the skin scheme call them on the
// main thread. Two mutexes: the skin lock (current, files, version), then the look lock
// (original), always in that order. Files are read and decoded before a lock is taken.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "shell/app.h"
#include "skins/skin_data.h"
#include "util/json.h"
#include "util/result.h"

namespace vd {

namespace skin_texts {
inline constexpr const char* TOO_BIG = "That file is too big to be a skin.";
inline constexpr const char* STARTUP_PREFIX = "skin: ";
}  // namespace skin_texts

class Skins {
public:
  // Reads the built-in skin from `builtin_dir` (an unreadable folder gives no built-in files).
  Skins(std::filesystem::path builtin_dir, std::filesystem::path skins_dir);

  // Chooses the added skin of that name, or the built-in one for nothing; the look becomes
  // classic. A failure changes nothing.
  Status use_skin(const std::optional<std::string>& name);
  // Checks the skin file at `path` and copies it into the skins folder; answers its name. Does
  // not choose it.
  Result<std::string> add(const std::string& path);
  // Deletes an added skin, falling back to the built-in one first when it is in use.
  Status remove(const std::string& name);
  // Switches to the program's own look.
  void set_original();

  // The bytes for a skin scheme path ("/Main.BMP", "/pledit.txt"): the skin in use first, then
  // the built-in skin.
  std::optional<std::string> file(std::string_view path) const;
  // The SkinState record the pages receive.
  ojson state() const;

  std::optional<std::string> current() const;
  std::uint64_t version() const;
  bool original() const;
  const std::filesystem::path& skins_dir() const { return skins_dir_; }

private:
  // The archive in the skins folder that stands for `name`, whatever the case of its ".wsz".
  std::optional<std::filesystem::path> archive_of(const std::string& name) const;

  const std::filesystem::path skins_dir_;
  skins::SkinFiles defaults_;
  mutable std::mutex skin_mutex_;
  std::optional<std::string> current_;
  skins::SkinFiles files_;
  std::uint64_t version_ = 1;
  mutable std::mutex look_mutex_;
  bool original_ = false;
};

// Builds the store from the resource folder's "skins/dorv-default" (the relative path when there
// is no resource folder) and `data_dir`/skins, then applies the settings "skin" (a failure is
// written to standard error as "skin: <text>") and "look". Needs Settings registered first.
std::shared_ptr<Skins> create_skins_state(shell::App& app, const std::string& data_dir,
                                          const std::string& resource_dir);

namespace commands {
class Table;
}
// skin_state, skin_use, skin_add, skin_remove and skin_original.
void add_skin_commands(commands::Table& table);

}  // namespace vd
