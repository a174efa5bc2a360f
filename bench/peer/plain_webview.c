/* The peer of the shell and CPU figures: a plain 550 x 232 WebKitGTK window with a page that does
 * nothing but answer a script message at once. It takes the same --automation flag as the
 * program, so the benchmarks drive both the same way. The floors of what the player shows:
 *   --draw       the page draws a 76 x 16 canvas shown at 152 x 32, new bars every animation frame
 *   --title      the page scrolls a 61-character text through 28 characters, a step every 220 ms
 *   --native     a native 152 x 32 drawing area over the page, new bars every frame-clock tick
 *   --native-33  the same area, new bars every 33 ms
 *   --bars       a 550 x 404 window, its page a canvas filling it with 32 new bars every animation
 *                frame: the floor of a visualizer page that never rests
 * --title goes with either --native.
 *   cc plain_webview.c $(pkg-config --cflags --libs webkit2gtk-4.1) -o plain_webview */
#include <string.h>
#include <webkit2/webkit2.h>

/* Shows one fixed page in a bare WebKitGTK window and answers its script messages, giving the
   benchmarks a baseline to compare with. Command-line flags pick the page, the window height and
   whether a native drawing area lies over the page. Once the main loop runs, messages, automation
   requests and redraws all arrive as callbacks. The view is kept in a static because the
   automation callback must hand out the very view the window shows. This first page stamps the
   time before its message and after the answer, and leaves __call for further round trips. */
static const char PAGE[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Plain</title></head><body><script>"
    "window.__timing = {};"
    "const t = () => performance.timeOrigin + performance.now();"
    "window.__timing.sent = t();"
    "window.webkit.messageHandlers.ipc.postMessage('first').then(() => {"
    "  window.__timing.answered = t(); });"
    "window.__call = () => window.webkit.messageHandlers.ipc.postMessage('x');"
    "</script></body></html>";

/* The 19 bars sit 4 units apart and are 3 wide, so 19 * 4 = 76 fills the canvas exactly. The style
   doubles that to 152 x 32, which matches the native area. */
static const char DRAWING_PAGE[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Plain</title><style>"
    "canvas{width:152px;height:32px;image-rendering:pixelated}</style></head><body>"
    "<canvas width='76' height='16'></canvas><script>"
    "const ctx = document.querySelector('canvas').getContext('2d');"
    "const bars = (t) => {"
    "  ctx.fillStyle = '#000'; ctx.fillRect(0, 0, 76, 16); ctx.fillStyle = '#3c3';"
    "  for (let i = 0; i < 19; i++) { const h = Math.random() * 16; ctx.fillRect(i * 4, 16 - h, 3, "
    "h); }"
    "  requestAnimationFrame(bars); };"
    "requestAnimationFrame(bars);"
    "</script></body></html>";

/* The canvas takes its pixel size from its laid-out size, again on each resize, so it is drawn
   without scaling. At 550 wide a bar's slot is about 17.2 pixels, and 2 pixels of gap on either
   side leave a bar of about 13.2. */
static const char BARS_PAGE[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Plain</title><style>"
    "html,body{margin:0;height:100%;background:#000;overflow:hidden}"
    "canvas{display:block;width:100%;height:100%}</style></head><body><canvas></canvas><script>"
    "const canvas = document.querySelector('canvas'); const ctx = canvas.getContext('2d');"
    "const fit = () => { canvas.width = canvas.clientWidth; canvas.height = canvas.clientHeight; };"
    "fit(); addEventListener('resize', fit);"
    "const bars = () => { const w = canvas.width, h = canvas.height;"
    "  ctx.fillStyle = '#000'; ctx.fillRect(0, 0, w, h); ctx.fillStyle = '#3c9';"
    "  for (let i = 0; i < 32; i++) { const b = Math.random() * h * 0.85;"
    "    ctx.fillRect(i * w / 32 + 2, h - b, w / 32 - 4, b); }"
    "  requestAnimationFrame(bars); };"
    "requestAnimationFrame(bars);"
    "</script></body></html>";

/* Joining the text to itself lets a slice run past the end and wrap. With its three trailing
   spaces the text has 64 characters, so at position 50 the slice takes the last 14 and then the
   first 14. */
static const char TITLE_PAGE[] =
    "<!doctype html><html><head><meta charset='utf-8'><title>Plain</title><style>"
    "#t{font:12px monospace;white-space:pre;position:absolute;left:110px;top:26px}"
    "</style></head><body><div id='t'></div><script>"
    "const text = 'Varno Durav - the world\\'s radio, free - click here to tune in   ';"
    "const shown = document.getElementById('t'); let at = 0;"
    "const step = () => { shown.textContent = (text + text).slice(at, at + 28);"
    "  at = (at + 1) % text.length; };"
    "step(); setInterval(step, 220);"
    "</script></body></html>";

static GtkWidget* view;
static GtkWidget* area;

/* Paints the same 19 random bars as the drawing page. Heights are drawn anew on each call, so
   every redraw, whatever caused it, shows new bars. */
static gboolean on_area_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
  (void)widget;
  (void)data;
  /* After this, one unit is two pixels, and the 76 x 16 coordinates below cover the 152 x 32 area. */
  cairo_scale(cr, 2, 2);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.2, 0.8, 0.2);
  for (int i = 0; i < 19; ++i) {
    double h = g_random_double_range(0, 16);
    /* Cairo's y axis points down, so starting at 16 - h stands the bar on the bottom edge. With h
       = 10 it spans 6 to 16. */
    cairo_rectangle(cr, i * 4, 16 - h, 3, h);
  }
  cairo_fill(cr);
  /* TRUE ends the handling of this draw signal. */
  return TRUE;
}

/* Only asks for a redraw; the painting happens in on_area_draw. Returning G_SOURCE_CONTINUE keeps
   the callback installed for the next frame. */
static gboolean on_tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data) {
  (void)clock;
  (void)data;
  gtk_widget_queue_draw(widget);
  return G_SOURCE_CONTINUE;
}

static gboolean on_timer(gpointer data) {
  gtk_widget_queue_draw(GTK_WIDGET(data));
  return G_SOURCE_CONTINUE;
}

/* Answers every message with the same string without looking at its content, so the page's promise
   resolves with as little work here as possible. */
static gboolean on_message(WebKitUserContentManager* m, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  (void)m;
  (void)data;
  /* The answer must belong to the same script context as the message. This function owns the new
     value and drops its reference once the reply has been given. */
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

/* Gives the automation session the view already in the window, so the driver controls the visible
   page. */
static GtkWidget* on_create_view(WebKitAutomationSession* s, gpointer data) {
  (void)s;
  (void)data;
  return view;
}

/* The session exists only once automation starts, so its signal is connected here and not in main. */
static void on_automation(WebKitWebContext* c, WebKitAutomationSession* s, gpointer data) {
  (void)c;
  (void)data;
  g_signal_connect(s, "create-web-view", G_CALLBACK(on_create_view), NULL);
}

int main(int argc, char** argv) {
  gboolean automation = FALSE, draw = FALSE, title = FALSE, native = FALSE, native33 = FALSE,
           bars = FALSE;
  /* Flags are read before gtk_init, which may take arguments out of argv. Unknown ones are
     ignored. */
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--automation") == 0) automation = TRUE;
    if (strcmp(argv[i], "--draw") == 0) draw = TRUE;
    if (strcmp(argv[i], "--title") == 0) title = TRUE;
    if (strcmp(argv[i], "--native") == 0) native = TRUE;
    if (strcmp(argv[i], "--native-33") == 0) native33 = TRUE;
    if (strcmp(argv[i], "--bars") == 0) bars = TRUE;
  }
  /* Has to come before gtk_init, which opens the display with the allowed backends. */
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation), NULL);
  }
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  /* The handler must be registered before the page loads, since the page's inline script posts its
     first message at once. */
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ipc", NULL);
  g_signal_connect(content, "script-message-with-reply-received::ipc", G_CALLBACK(on_message),
                   NULL);
  /* These properties can be set only while the view is being constructed, so they are passed here
     and not through setters later. */
  view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                              content, "is-controlled-by-automation", automation, NULL));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Plain");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), 550, bars ? 404 : 232);
  if (native || native33) {
    GtkWidget* overlay = gtk_overlay_new();
    /* The page is the overlay's main child and fills it. The area floats above, and its start
       alignments let the margins place it 24 from the left and 86 from the top. */
    gtk_container_add(GTK_CONTAINER(overlay), view);
    area = gtk_drawing_area_new();
    gtk_widget_set_size_request(area, 152, 32);
    gtk_widget_set_halign(area, GTK_ALIGN_START);
    gtk_widget_set_valign(area, GTK_ALIGN_START);
    gtk_widget_set_margin_start(area, 24);
    gtk_widget_set_margin_top(area, 86);
    g_signal_connect(area, "draw", G_CALLBACK(on_area_draw), NULL);
    /* If both native flags are given, the frame clock wins and no timer is set. */
    if (native)
      gtk_widget_add_tick_callback(area, on_tick, NULL, NULL);
    else
      g_timeout_add(33, on_timer, area);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), area);
    gtk_container_add(GTK_CONTAINER(window), overlay);
  } else {
    gtk_container_add(GTK_CONTAINER(window), view);
  }
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  /* A page that closes itself destroys the window, and the destroy handler above then ends the
     main loop. */
  g_signal_connect_swapped(view, "close", G_CALLBACK(gtk_widget_destroy), window);
  /* The first match wins in the order draw, bars, title. The native flags play no part in the
     choice, which is why a scrolling title can run under a native area. */
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            draw    ? DRAWING_PAGE
                            : bars  ? BARS_PAGE
                            : title ? TITLE_PAGE
                                    : PAGE,
                            "http://localhost/");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
