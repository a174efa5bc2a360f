#pragma once
// How each window's page is composited. Under a software GL renderer (llvmpipe, softpipe,
// swrast) WebKit's compositing costs several times what painting without it does and leaves
// uncovered areas unpainted under a window manager without a compositor, so windows that need
// no GL paint without it; the visualizer window keeps compositing for WebGL 2.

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

// Whether the window with `label` paints with compositing off.
bool paints_without_compositing(const std::string& label, std::string_view renderer);

// Main thread: new settings for the view of the window `label` (the caller owns them).
WebKitSettings* new_view_settings(const std::string& label);

}  // namespace vd::shell
