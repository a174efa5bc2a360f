/*
 * Holds the preferences as one JSON object in memory and writes the whole object back to disk on a
 * set. Loading goes through from_text to the private constructor; set changes the map, serializes
 * it and hands the text to the writer. One mutex guards both the map and the writer.
 */
#include "settings/settings.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>

#include "util/files.h"

namespace vd {

namespace fs = std::filesystem;

namespace {

std::string system_text(const std::error_code& ec) { return ec.message(); }

Status write_and_rename(const fs::path& tmp, const fs::path& target, const std::string& text) {
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return fail(std::string(settings_texts::COULD_NOT_SAVE) + std::strerror(errno));
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Pushes the buffered bytes out so that a full disk shows in the check below; the destructor's
    // own flush would lose the error.
    out.flush();
    if (!out) return fail(std::string(settings_texts::COULD_NOT_SAVE) + std::strerror(errno));
  }
  std::error_code ec;
  // The stream has closed at the end of its block, so the complete text is written before it
  // replaces the old file.
  fs::rename(tmp, target, ec);
  if (ec) return fail(std::string(settings_texts::COULD_NOT_SAVE) + system_text(ec));
  return {};
}

}  // namespace

Settings::Settings(fs::path path, json map)
    : path_(std::move(path)), map_(std::move(map)), writer_(write_and_rename) {}

std::shared_ptr<Settings> Settings::from_text(fs::path path, std::string_view text) {
  auto parsed = parse_json(text);
  json map = json::object();
  // Malformed text or another JSON type, such as `[1]`, leaves the empty object, which the next
  // set builds on and writes over the file.
  if (parsed && parsed->is_object()) map = std::move(*parsed);
  return std::shared_ptr<Settings>(new Settings(std::move(path), std::move(map)));
}

std::shared_ptr<Settings> Settings::load(fs::path path) {
  // A file that cannot be read (missing, a folder, a FIFO, a device) counts as an empty store.
  std::string text = read_whole_file(path).value_or(std::string());
  return from_text(std::move(path), text);
}

json Settings::get(const std::string& key) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return nullptr;
  return *it;
}

std::string Settings::serialize(const json& map) {
  // Invalid UTF-8 in a string is written as U+FFFD instead of throwing.
  return map.dump(2, ' ', false, json::error_handler_t::replace);
}

fs::path Settings::temp_path(const fs::path& path) {
  fs::path tmp = path;
  return tmp.replace_extension("tmp");
}

void Settings::set_writer(Writer writer) {
  std::lock_guard lock(mutex_);
  writer_ = writer ? std::move(writer) : Writer(write_and_rename);
}

Status Settings::set(const std::string& key, json value) {
  // Held through the file write, so two calls on this store cannot mix their text in the one
  // temporary file.
  std::lock_guard lock(mutex_);
  map_[key] = std::move(value);
  std::string text;
  try {
    text = serialize(map_);
  } catch (const json::exception& e) {
    return fail(e.what());
  }
  fs::path tmp = temp_path(path_);
  fs::path folder = path_.parent_path();
  if (folder.empty()) return fail(settings_texts::NO_FOLDER);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return fail(std::string(settings_texts::COULD_NOT_SAVE) + system_text(ec));
  return writer_(tmp, path_, text);
}

}  // namespace vd
