#pragma once
// A web view's tooltips held back while a menu of its page is open. WebKit keeps a tooltip up as
// long as the pointer stays inside the element that raised it, and a menu opened at the pointer
// lies over that element, so the tooltip would cover the menu. (Native menus need nothing: GTK
// shows no tooltip while one is up.) Main thread only.

#include <gtk/gtk.h>

namespace vd::shell {

// Holds `view`'s tooltips back (`held`) or lets them show again. While held, the view shows no
// tooltip and one already shown goes at once. A new page in the view lets them show again, so a
// page that ended with a menu open leaves none held.
void hold_tooltips(GtkWidget* view, bool held);

}  // namespace vd::shell
