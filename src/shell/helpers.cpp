#include "shell/helpers.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <filesystem>
#include <mutex>

namespace vd::shell {

namespace {

std::string error_text(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

class DesktopLauncher final : public Launcher {
public:
  Status show_items(const std::string& uri) override {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail(error_text(error, "no session bus"));
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) return fail(error_text(error, "the file manager did not answer"));
    g_variant_unref(reply);
    return {};
  }
  Status open_uri(const std::string& uri) override {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
      return fail(error_text(error, "could not start the default handler"));
    return {};
  }
};

std::mutex launcher_mutex;
std::shared_ptr<Launcher>& launcher_slot() {
  static std::shared_ptr<Launcher> slot;
  return slot;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::shared_ptr<Launcher> desktop_launcher() { return std::make_shared<DesktopLauncher>(); }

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

Result<std::string> file_uri_of(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, &error);
  if (!uri) return fail(error_text(error, "not an absolute path"));
  std::string out = uri;
  g_free(uri);
  return out;
}

Status reveal_in_explorer(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return fail(NOT_THERE_TEXT);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec).lexically_normal();
  if (ec) return fail(ec.message());
  if (!absolute.has_filename()) absolute = absolute.parent_path();
  auto item = file_uri_of(absolute.string());
  if (!item) return std::move(item).take_error();
  auto launcher = current_launcher();
  if (launcher->show_items(*item)) return {};
  auto folder = file_uri_of(absolute.parent_path().string());
  if (!folder) return std::move(folder).take_error();
  return launcher->open_uri(*folder);
}

Status open_web_address(const std::string& address) {
  if (!address.starts_with("https://") && !address.starts_with("http://"))
    return fail(ONLY_WEB_TEXT);
  return current_launcher()->open_uri(address);
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return valid_utf8(out);
}

std::string valid_utf8(std::string_view bytes) {
  // Each maximal invalid subpart becomes one U+FFFD, as the WHATWG decoder does.
  std::string out;
  out.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t need = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    std::size_t got = 0;
    while (got < need && j < n) {
      unsigned char b = p[j];
      unsigned char min = got == 0 ? lo : 0x80;
      unsigned char max = got == 0 ? hi : 0xBF;
      if (b < min || b > max) break;
      ++j;
      ++got;
    }
    if (got == need)
      out.append(bytes.substr(i, j - i));
    else
      out += "\xEF\xBF\xBD";
    i = j;
  }
  return out;
}

}  // namespace vd::shell
