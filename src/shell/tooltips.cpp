#include "shell/tooltips.h"

#include <webkit2/webkit2.h>

namespace vd::shell {

namespace {

constexpr const char* HELD = "dorv-tooltips-held";
constexpr const char* WATCHED = "dorv-tooltips-watched";

bool is_held(GtkWidget* view) { return g_object_get_data(G_OBJECT(view), HELD) != nullptr; }

void set_held(GtkWidget* view, bool on) {
  g_object_set_data(G_OBJECT(view), HELD, GINT_TO_POINTER(on));
  // Asked again, a tooltip on show goes (or comes back once nothing holds it).
  gtk_widget_trigger_tooltip_query(view);
}

// Runs before WebKit's own answer; stopping the emission there leaves the tooltip unshown.
gboolean on_query_tooltip(GtkWidget* view, gint, gint, gboolean, GtkTooltip*, gpointer) {
  if (is_held(view)) g_signal_stop_emission_by_name(view, "query-tooltip");
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_STARTED && is_held(GTK_WIDGET(view))) set_held(GTK_WIDGET(view), false);
}

}  // namespace

void hold_tooltips(GtkWidget* view, bool held) {
  if (!g_object_get_data(G_OBJECT(view), WATCHED)) {
    g_object_set_data(G_OBJECT(view), WATCHED, GINT_TO_POINTER(1));
    g_signal_connect(view, "query-tooltip", G_CALLBACK(on_query_tooltip), nullptr);
    if (WEBKIT_IS_WEB_VIEW(view))
      g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  set_held(view, held);
}

}  // namespace vd::shell
