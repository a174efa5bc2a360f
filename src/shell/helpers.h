#pragma once
// Helpers several areas share: show a file in the file manager, open a web address in the
// default browser, and undo percent-escapes of an address path. Any thread; no shared state
// except the launcher seam. Nothing goes through a shell: the file manager is asked over
// D-Bus and the default handler through GIO, always with a URI, so no path reads as an option.

#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vd::shell {

inline constexpr const char* NOT_THERE_TEXT = "that file is not there any more";
inline constexpr const char* ONLY_WEB_TEXT = "only web addresses can be opened";

// Where the outside effects happen; tests swap in a recorder. Called on the caller's thread.
class Launcher {
public:
  virtual ~Launcher() = default;
  // Asks the file manager to show the item (a file:// URI) selected in its folder.
  virtual Status show_items(const std::string& uri) = 0;
  // Opens a URI with the desktop's default handler; returns once it is started.
  virtual Status open_uri(const std::string& uri) = 0;
};

// The launcher over the session bus (org.freedesktop.FileManager1) and GIO.
std::shared_ptr<Launcher> desktop_launcher();
// Replaces the launcher (nullptr restores the desktop one). Any thread.
void set_launcher(std::shared_ptr<Launcher> launcher);
// The launcher the helpers use now. Any thread.
std::shared_ptr<Launcher> current_launcher();

// NOT_THERE_TEXT when the path's metadata cannot be read; otherwise shows it in the file
// manager, falling back to opening its folder, and fails only with the launcher's error text
// when neither could be started.
Status reveal_in_explorer(const std::string& path);
// ONLY_WEB_TEXT unless the address starts with "http://" or "https://" (lower case).
Status open_web_address(const std::string& address);
std::string percent_decode(std::string_view text);

// The file:// URI of a path (made absolute against the working folder); bytes that are not
// allowed in a URI are escaped, so the result never starts with "-".
Result<std::string> file_uri_of(const std::string& path);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace vd::shell
