#pragma once
// Helpers several areas share: show a file in the file manager, open a web address in the
// default browser, and undo percent-escapes of an address path. Any thread; no shared state
// except the launcher seam.

#include <memory>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vd::shell {

inline constexpr const char* NOT_THERE_TEXT = "that file is not there any more";
inline constexpr const char* ONLY_WEB_TEXT = "only web addresses can be opened";

// Where the outside programs are started; tests swap in a recorder.
class Launcher {
public:
  virtual ~Launcher() = default;
  // Shows `path` selected in the file manager; returns at once.
  virtual Status show_item(const std::string& path) = 0;
  // Opens `uri` with the desktop's default handler; returns at once.
  virtual Status open_uri(const std::string& uri) = 0;
};

// Replaces the launcher (nullptr restores the desktop one). Call before any helper runs.
void set_launcher(std::shared_ptr<Launcher> launcher);

Status reveal_in_explorer(const std::string& path);
Status open_web_address(const std::string& address);
std::string percent_decode(std::string_view text);

// Replaces invalid UTF-8 sequences with U+FFFD.
std::string valid_utf8(std::string_view bytes);

}  // namespace vd::shell
