#include "shell/expose.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

namespace vd::shell {

namespace {

struct Exposed {
  std::function<void()> repaint;
};

GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer data) {
  const auto* e = static_cast<const XEvent*>(static_cast<void*>(xevent));
  // The last of a burst of Expose events says count 0.
  if (e->type == Expose && e->xexpose.count == 0) static_cast<Exposed*>(data)->repaint();
  return GDK_FILTER_CONTINUE;
}

void on_realize(GtkWidget* widget, gpointer data) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) gdk_window_add_filter(gdk, on_x_event, data);
}

void on_unrealize(GtkWidget* widget, gpointer data) {
  if (GdkWindow* gdk = gtk_widget_get_window(widget))
    gdk_window_remove_filter(gdk, on_x_event, data);
}

}  // namespace

void repaint_on_expose(GtkWidget* window, std::function<void()> repaint) {
  auto* exposed = new Exposed{std::move(repaint)};
  g_object_set_data_full(G_OBJECT(window), "dorv-exposed", exposed,
                         [](gpointer p) { delete static_cast<Exposed*>(p); });
  g_signal_connect(window, "realize", G_CALLBACK(on_realize), exposed);
  g_signal_connect(window, "unrealize", G_CALLBACK(on_unrealize), exposed);
  if (gtk_widget_get_realized(window)) on_realize(window, exposed);
}

const char* repaint_script() {
  // A pixel at a fraction of a percent of opacity for two frames.
  return "(() => { const d = document.createElement('div');"
         " d.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;"
         "pointer-events:none;background:rgba(0,0,0,0.004);z-index:2147483647';"
         " document.documentElement.append(d);"
         " requestAnimationFrame(() => requestAnimationFrame(() => d.remove())); })()";
}

}  // namespace vd::shell
