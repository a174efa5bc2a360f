/*
 * Shows a file in the desktop's file manager through a replaceable Launcher. The path is checked,
 * made absolute and turned into a file URI, then the launcher is asked to show the item, and to
 * open its folder if that fails. The launcher in use sits in one mutex-guarded slot, filled on
 * first use.
 */
#include "library/reveal.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

#include "library/texts.h"

namespace vd::library {
namespace {

// Takes ownership of the error: the message is copied out before the error is freed. The fallback
// covers a null error or one without a message.
std::string take(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

Result<std::string> file_uri(const std::string& path) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
  if (!uri) return fail(take(error, "not an absolute path"));
  std::string out = uri;
  g_free(uri);
  return out;
}

class DesktopLauncher final : public Launcher {
public:
  // Blocks the calling thread for up to 5000 ms while waiting for the reply. The array must end in
  // nullptr, and the call consumes the floating arguments variant, so only the bus reference and
  // the reply are released here.
  Status show_items(const std::string& uri) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail(take(error, "no session bus"));
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return fail(take(error, "the file manager did not answer"));
    g_variant_unref(reply);
    return {};
  }
  Status open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
      return fail(take(error, "no application opens folders"));
    }
    return {};
  }
};

std::mutex launcher_mutex;
std::shared_ptr<Launcher>& launcher_slot() {
  static std::shared_ptr<Launcher> slot;
  return slot;
}

}  // namespace

std::shared_ptr<Launcher> desktop_launcher() { return std::make_shared<DesktopLauncher>(); }

// Returns a shared reference, so a launcher replaced by set_launcher stays alive while a caller is
// still using it. Setting a null launcher makes the next call here create the desktop one again.
std::shared_ptr<Launcher> current_launcher() {
  std::lock_guard lock(launcher_mutex);
  auto& slot = launcher_slot();
  if (!slot) slot = desktop_launcher();
  return slot;
}

void set_launcher(std::shared_ptr<Launcher> launcher) {
  std::lock_guard lock(launcher_mutex);
  launcher_slot() = std::move(launcher);
}

Status reveal_in_file_manager(const std::string& path, Launcher& launcher) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return fail(std::string(FILE_NOT_THERE));
  std::error_code ec;
  // This only puts the current folder in front of a relative path; links are not resolved, so the
  // link itself is shown and not its target.
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  auto uri = file_uri(absolute.string());
  if (!uri.ok()) return std::move(uri).take_error();
  if (launcher.show_items(*uri).ok()) return {};
  auto folder = file_uri(absolute.parent_path().string());
  if (!folder.ok()) return std::move(folder).take_error();
  return launcher.open_uri(*folder);
}

}  // namespace vd::library
