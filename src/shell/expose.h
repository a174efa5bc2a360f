#pragma once
// Repainting what another window uncovered. Without a compositing window manager X asks a
// window to redraw an uncovered area, and a composited web view whose page shows nothing new
// has no frame to draw it from: the area stays blank until the page paints again. The page is
// asked for one new frame instead.

#include <functional>

#include <gtk/gtk.h>

namespace vd::shell {

// Main thread: once `window` is realized, calls `repaint` after each exposure of its X window
// (one call per burst of exposures). Lives as long as the window.
void repaint_on_expose(GtkWidget* window, std::function<void()> repaint);

// A script that makes the page paint one new frame and changes nothing visible.
const char* repaint_script();

}  // namespace vd::shell
