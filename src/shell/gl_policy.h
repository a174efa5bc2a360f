#pragma once
// How each window's page is composited. Under a software GL renderer (llvmpipe, softpipe,
// swrast) WebKit's compositing costs several times what painting without it does and leaves
// uncovered areas unpainted under a window manager without a compositor, so there every window
// paints without it; WebGL 2 (MilkDrop) still works that way. With a GPU, WebKit chooses.

#include <string>
#include <string_view>

#include <webkit2/webkit2.h>

namespace vd::shell {

// True for the renderer names of Mesa's software rasterizers.
bool is_software_renderer(std::string_view renderer);

// The GL renderer the system's EGL gives, or empty when none could be made. Probed once per
// process; any thread.
const std::string& gl_renderer();

// Starts the probe on a thread of its own, so that start-up does not wait for it.
void start_gl_probe();

// Whether the windows paint with compositing off under `renderer`.
bool paints_without_compositing(std::string_view renderer);

// Main thread: new settings for a window's view (the caller owns them).
WebKitSettings* new_view_settings();

}  // namespace vd::shell
