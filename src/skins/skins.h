#pragma once
// The skin store: the built-in skin read once at start, the files of the added skin in use, the
// look ("original" or "classic") and a version that changes whenever what the pages draw from may
// have changed. Added skins are archives "<name>.wsz" in the data folder's "skins".
//
// Every method may be called from any thread. Two mutexes: the skin lock (current, files,
// version), then the look lock (original), always in that order; both are held only for a
// moment. Files are read and decoded before a lock is taken, on the thread that asks, never on
// the main thread: the change commands run on the worker pool, and a skin chosen at start is
// loaded there too. Changes of the skin take the change guard, so they apply one at a time in
// full (decoding, settings and event); while one decodes, the pages keep the skin they have.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <utility>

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
  // Skin files over `max_file` bytes are refused, however large they say they are.
  Skins(std::filesystem::path builtin_dir, std::filesystem::path skins_dir,
        std::uint64_t max_file = skins::MAX_SKIN_FILE);

  // Held by whoever changes the skin; a second change waits (blocking) until the first is done.
  // Never taken on the main thread.
  class ChangeGuard {
  public:
    explicit ChangeGuard(Skins& skins);
    ChangeGuard(ChangeGuard&& other) noexcept : skins_(std::exchange(other.skins_, nullptr)) {}
    ChangeGuard& operator=(ChangeGuard&&) = delete;
    ~ChangeGuard() { release(); }
    // Ends the change early; once only.
    void release();

  private:
    Skins* skins_;
  };
  // Waits until no change is under way (tests, and a start that must see the saved skin).
  void wait_for_changes();

  // Chooses the added skin of that name, or the built-in one for nothing; the look becomes
  // classic. A failure changes nothing.
  Status use_skin(const std::optional<std::string>& name);
  // Makes files already loaded the skin in use under `name`; with `classic` the look becomes
  // classic, else it stays as it is.
  void use_loaded(std::optional<std::string> name, skins::SkinFiles files, bool classic = true);
  // Reads and decodes the added skin of that name without changing the store.
  Result<skins::SkinFiles> load(const std::string& name) const;
  // Checks the skin file at `path` and copies it into the skins folder; answers its name. Does
  // not choose it; with `loaded`, the checked files are handed out so that choosing it needs no
  // second decoding.
  Result<std::string> add(const std::string& path, skins::SkinFiles* loaded = nullptr);
  // Deletes an added skin, falling back to the built-in one first when it is in use.
  Status remove(const std::string& name);
  // Switches to the program's own look.
  void set_original();

  // The bytes for a skin scheme path ("/Main.BMP", "/pledit.txt"): the skin in use first, then
  // the built-in skin.
  std::optional<std::string> file(std::string_view path) const;
  // The SkinState record the pages receive; its "bitmaps" lists the bitmaps the skin in use has
  // itself (the built-in skin's when none is added), so a page can tell its own from a stand-in.
  ojson state() const;

  std::optional<std::string> current() const;
  std::uint64_t version() const;
  bool original() const;
  const std::filesystem::path& skins_dir() const { return skins_dir_; }

private:
  // The archive in the skins folder that stands for `name`, whatever the case of its ".wsz".
  std::optional<std::filesystem::path> archive_of(const std::string& name) const;

  const std::filesystem::path skins_dir_;
  const std::uint64_t max_file_;
  std::binary_semaphore change_{1};  // released by whichever thread ends the change
  skins::SkinFiles defaults_;
  mutable std::mutex skin_mutex_;
  std::optional<std::string> current_;
  skins::SkinFiles files_;
  std::uint64_t version_ = 1;
  mutable std::mutex look_mutex_;
  bool original_ = false;
};

// Builds the store from the resource folder's "skins/dorv-default" (the relative path when there
// is no resource folder) and `data_dir`/skins, then applies the settings "look" and "skin". The
// skin is loaded on the worker pool under the change guard: until it is ready the store shows the
// built-in skin, then the "skin" event tells the pages; a failure is written to standard error as
// "skin: <text>". Needs Settings registered first.
std::shared_ptr<Skins> create_skins_state(shell::App& app, const std::string& data_dir,
                                          const std::string& resource_dir);

namespace commands {
class Table;
}
// skin_state, and on the worker pool, under the change guard, skin_use, skin_add, skin_remove
// and skin_original.
void add_skin_commands(commands::Table& table);

}  // namespace vd
