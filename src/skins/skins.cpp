/*
 * Keeps the skin in use in memory and its archives on disk. A chosen name is resolved to an
 * archive by archive_of, read and decoded by load, and put in place by use_loaded, after which
 * file answers from it and falls back to the built-in files. The built-in files are filled in by
 * the constructor and not changed afterwards, so they are read without a lock. The public changing
 * methods do not take the change guard themselves: the caller holds it around the whole change.
 */
#include "skins/skins.h"

#include <cstdio>
#include <system_error>

#include "settings/settings.h"
#include "util/files.h"
#include "util/text.h"

namespace vd {

namespace fs = std::filesystem;

namespace {

std::string missing_text(const std::string& name) {
  return "The skin " + name + " isn't installed any more.";
}

// Folds a requested path the same way the keys of the files were folded, so that lookups match.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

Skins::ChangeGuard::ChangeGuard(Skins& skins) : skins_(&skins) { skins_->change_.acquire(); }

void Skins::ChangeGuard::release() {
  // The pointer is cleared as the semaphore is released, so an early release followed by the
  // destructor, or a moved-from guard, does not release twice; a binary semaphore must not go
  // above 1.
  if (skins_) std::exchange(skins_, nullptr)->change_.release();
}

// Waits by taking the guard and giving it back at the end of the scope, so it would block forever
// if the caller already held one.
void Skins::wait_for_changes() { ChangeGuard wait(*this); }

// Files that cannot be read, and names outside the skin set, are left out; the constructor reports
// no error for them.
Skins::Skins(fs::path builtin_dir, fs::path skins_dir, std::uint64_t max_file)
    : skins_dir_(std::move(skins_dir)), max_file_(max_file) {
  std::error_code ec;
  fs::directory_iterator it(builtin_dir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto bytes = read_whole_file(it->path());
    if (!bytes) continue;
    skins::add_skin_file(defaults_, text::lossy_utf8(it->path().filename().string()), *bytes);
  }
}

std::optional<fs::path> Skins::archive_of(const std::string& name) const {
  // Checked before the name becomes part of a path, so that a name cannot lead out of the skins
  // folder.
  if (!skins::is_valid_skin_name(name)) return std::nullopt;
  std::error_code ec;
  fs::path exact = skins_dir_ / (name + ".wsz");
  if (fs::exists(exact, ec)) return exact;
  // Reached when the exact file is missing: for "Blue", a stored "Blue.WSZ" is found here. Only
  // the extension may differ in case, not the name.
  fs::directory_iterator it(skins_dir_, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (skins::skin_name_of_entry(*it) == name) return it->path();
  return std::nullopt;
}

Result<skins::SkinFiles> Skins::load(const std::string& name) const {
  auto path = archive_of(name);
  if (!path) return fail(missing_text(name));
  auto bytes = read_regular_file(*path, max_file_, skin_texts::TOO_BIG);
  // The size error keeps its own text; every other read failure is told as a skin that isn't
  // installed.
  if (!bytes)
    return fail(bytes.error() == skin_texts::TOO_BIG ? bytes.error() : missing_text(name));
  return skins::load_skin(std::move(*bytes));
}

// Loading comes first and may fail; the store is touched only once the files are ready. Without a
// name the files stay empty, so every lookup falls through to the built-in skin.
Status Skins::use_skin(const std::optional<std::string>& name) {
  skins::SkinFiles files;
  if (name) {
    auto loaded = load(*name);
    if (!loaded) return std::move(loaded).take_error();
    files = std::move(*loaded);
  }
  use_loaded(name, std::move(files));
  return {};
}

void Skins::use_loaded(std::optional<std::string> name, skins::SkinFiles files, bool classic) {
  // Name, files and version change under one lock, so a reader that holds it sees them agree. The
  // look lock is taken inside it, in the fixed order.
  std::lock_guard skin(skin_mutex_);
  current_ = std::move(name);
  files_ = std::move(files);
  ++version_;
  if (!classic) return;
  std::lock_guard look(look_mutex_);
  original_ = false;
}

Result<std::string> Skins::add(const std::string& path, skins::SkinFiles* loaded) {
  std::error_code ec;
  auto size = fs::file_size(path, ec);
  if (ec) return fail("Can't open " + path + ": " + ec.message());
  if (size > max_file_) return fail(skin_texts::TOO_BIG);
  // The size is read again as the file is: a file that lies about it (procfs, a growing file)
  // stops at the cap.
  auto bytes = read_regular_file(path, max_file_, skin_texts::TOO_BIG);
  if (!bytes)
    return fail(bytes.error() == skin_texts::TOO_BIG ? bytes.error()
                                                     : "Can't open " + path + ": " + bytes.error());
  // Given a copy, because the original bytes are still needed to write the archive below.
  auto files = skins::load_skin(*bytes);
  if (!files) return std::move(files).take_error();
  if (loaded) *loaded = std::move(*files);

  std::string name = skins::skin_name_from_path(path);
  // The folder is created only after the archive has passed every check, so a refused file leaves
  // nothing on disk.
  fs::create_directories(skins_dir_, ec);
  if (ec) return fail(ec.message());
  // Written under a name the listing never shows, then renamed into place.
  fs::path target = skins_dir_ / (name + ".wsz");
  if (auto written = write_file_replacing(target, skins_dir_ / (name + ".wsz.part"), *bytes);
      !written)
    return std::move(written).take_error();
  // A stored copy under another case of ".wsz" is the same skin: the new one replaces it.
  fs::directory_iterator it(skins_dir_, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    if (it->path() != target && skins::skin_name_of_entry(*it) == name) {
      std::error_code ignored;
      fs::remove(it->path(), ignored);
    }
  }
  return name;
}

Status Skins::remove(const std::string& name) {
  bool in_use;
  {
    // The lock covers only the comparison: use_skin takes the same mutex, which is not recursive.
    std::lock_guard skin(skin_mutex_);
    in_use = current_ == name;
  }
  // The result can be dropped, since going back to the built-in skin loads nothing and cannot
  // fail.
  if (in_use) (void)use_skin(std::nullopt);
  auto path = archive_of(name);
  if (!path) return fail(std::make_error_code(std::errc::no_such_file_or_directory).message());
  std::error_code ec;
  // remove answers false without an error code when the file is already gone, so that case gets
  // the "no such file" text.
  if (!fs::remove(*path, ec) || ec)
    return fail((ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory)).message());
  return {};
}

void Skins::set_original() {
  {
    // The look lock is let go before the skin lock is taken. Holding both in this order could
    // deadlock with use_loaded, which takes them the other way round.
    std::lock_guard look(look_mutex_);
    original_ = true;
  }
  std::lock_guard skin(skin_mutex_);
  ++version_;
}

std::optional<std::string> Skins::file(std::string_view path) const {
  while (path.starts_with('/')) path.remove_prefix(1);
  std::string key = ascii_lower(path);
  // Bitmaps are stored under their stem, so "/Main.BMP" becomes "main", while "pledit.txt" is
  // looked up whole.
  if (key.size() >= 4 && (key.ends_with(".png") || key.ends_with(".bmp")))
    key.resize(key.size() - 4);
  {
    std::lock_guard skin(skin_mutex_);
    if (auto it = files_.find(key); it != files_.end()) return it->second;
  }
  if (auto it = defaults_.find(key); it != defaults_.end()) return it->second;
  return std::nullopt;
}

std::optional<std::string> Skins::current() const {
  std::lock_guard skin(skin_mutex_);
  return current_;
}

std::uint64_t Skins::version() const {
  std::lock_guard skin(skin_mutex_);
  return version_;
}

bool Skins::original() const {
  std::lock_guard look(look_mutex_);
  return original_;
}

std::shared_ptr<Skins> create_skins_state(shell::App& app, const std::string& data_dir,
                                          const std::string& resource_dir) {
  fs::path builtin = resource_dir.empty() ? fs::path("skins/dorv-default")
                                          : fs::path(resource_dir) / "skins" / "dorv-default";
  auto skins = std::make_shared<Skins>(builtin, fs::path(data_dir) / "skins");
  auto& settings = app.states().get<Settings>();
  auto look = settings.get("look");
  // A missing look, or anything but "classic", counts as original.
  if (!(look.is_string() && look.get<std::string>() == "classic")) skins->set_original();
  if (auto skin = settings.get("skin"); skin.is_string()) {
    // Taken here, before any command can run, so that a change asked for meanwhile comes after.
    auto guard = std::make_shared<Skins::ChangeGuard>(*skins);
    // The task shares ownership of the store and the guard, so both outlive this function; app is
    // held by reference and must outlive the task.
    app.spawn([&app, skins, guard, name = skin.get<std::string>()] {
      if (auto loaded = skins->load(name); !loaded) {
        std::fprintf(stderr, "%s%s\n", skin_texts::STARTUP_PREFIX, loaded.error().c_str());
      } else {
        // The look was set from the settings above, so false keeps it.
        skins->use_loaded(name, std::move(*loaded), false);
        app.emit("skin", skins->state());
      }
      // Released here so that the change ends with the work, however long the task object itself
      // is kept.
      guard->release();
    });
  }
  return skins;
}

}  // namespace vd
