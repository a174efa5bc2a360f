#pragma once
// Showing a file in the desktop's file manager: D-Bus FileManager1.ShowItems, falling back to
// opening the file's folder with the default handler. Nothing goes through a shell.

#include <memory>
#include <string>

#include "util/result.h"

namespace vd::library {

// The outside effects, replaceable in tests. Called on the thread of the command.
class Launcher {
public:
  virtual ~Launcher() = default;
  // Asks the file manager to show the item (a file:// URI).
  virtual Status show_items(const std::string& uri) = 0;
  // Opens a file:// URI with its default handler.
  virtual Status open_uri(const std::string& uri) = 0;
};

// The launcher over the session bus and GIO.
std::shared_ptr<Launcher> desktop_launcher();
// The launcher the commands use (desktop_launcher unless a test set another). Any thread.
std::shared_ptr<Launcher> current_launcher();
void set_launcher(std::shared_ptr<Launcher> launcher);

// "that file is not there any more" when the path's metadata cannot be read; otherwise shows it
// and fails only with the launcher's error text when neither way could be started.
Status reveal_in_file_manager(const std::string& path, Launcher& launcher);

}  // namespace vd::library
