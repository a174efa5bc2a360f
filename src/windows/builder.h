#pragma once
// The window builder: opens a window by label or brings the open one forward, and the openers
// behind the open_* commands. Call from async tasks (each window call waits for the main loop).

#include <functional>
#include <string>

#include "commands/dispatch.h"
#include "shell/app.h"
#include "shell/windowing.h"
#include "util/result.h"

namespace vd::windows {

// What the openers need of other areas; registered at start-up, absent in most tests.
struct WindowServices {
  std::function<void()> request_rescan;  // the library's rescan
};

Result<shell::WindowHandle> open_app_window(shell::App& app, const std::string& label,
                                            const std::string& title, int width, int height);
Result<shell::WindowHandle> build_eq_window(shell::App& app);

Status open_stations_window(shell::App& app);
Status open_library_window(shell::App& app);
Status open_playlist_window(shell::App& app);
Status open_visualizer_window(shell::App& app);
Status open_eq_window(shell::App& app);
// The opener of a label other than main; nullptr for any other text.
Status (*opener_of(const std::string& label))(shell::App&);

void add_builder_commands(commands::Table& table);

}  // namespace vd::windows
