#include "shell/window.h"

#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <memory>

#include "commands/dispatch.h"
#include "shell/base64.h"
#include "shell/bridge.h"
#include "shell/expose.h"
#include "shell/gl_policy.h"
#include "shell/helpers.h"

namespace vd::shell {

namespace {

constexpr const char* NOT_APP_PAGE_TEXT = "commands are accepted only from the app's own pages";

bool is_app_address(const char* uri) {
  return uri && std::string_view(uri).starts_with(std::string(APP_ORIGIN) + "/");
}

// Sub-frames may show visualizer pages; nothing else may be loaded in any frame.
bool navigation_allowed(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  return is_app_address(uri) || u.starts_with("vis://localhost/") || u == "about:blank" ||
         u == "about:srcdoc";
}

// Replies to the bridge's message and lets go of it.
void reply_and_release(WebKitScriptMessageReply* rep, JSCContext* ctx, const std::string& text) {
  JSCValue* value = jsc_value_new_string(ctx, text.c_str());
  webkit_script_message_reply_return_value(rep, value);
  g_object_unref(value);
  webkit_script_message_reply_unref(rep);
  g_object_unref(ctx);
}

void fail_and_release(WebKitScriptMessageReply* rep, JSCContext* ctx, const char* text) {
  webkit_script_message_reply_return_error_message(rep, text);
  webkit_script_message_reply_unref(rep);
  g_object_unref(ctx);
}

// The document a call came from.
struct Asker {
  Host* host;
  std::string label;
  std::uint64_t page;

  // Main thread: its window while it still shows that document of the app, or null.
  Window* window() const {
    Window* w = host->find_window(label);
    return w && w->page() == page && is_app_address(webkit_web_view_get_uri(w->view())) ? w
                                                                                        : nullptr;
  }
  void on_main(std::function<void()> task) const {
    if (host->on_main_thread())
      task();
    else
      host->post_to_main(std::move(task));
  }
};

// The single answer of one page call; an answer never given is sent as an error. A large answer
// (or one whose parts came ahead) is handed to the asking document in a script of its own, and
// the bridge is told with an empty answer.
struct Answer {
  Asker asker;
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  std::uint64_t id;
  std::string name;
  std::size_t parts = 0;  // sent ahead, from the handler's thread
  std::atomic<bool> answered{false};

  void part(std::string rows) {
    if (answered) return;
    ++parts;
    auto script = std::make_shared<std::string>(part_script(id, rows));
    std::string().swap(rows);
    // A part that misses the page leaves it short of parts, which it tells from the answer.
    asker.on_main([asker = asker, script] {
      if (Window* w = asker.window()) w->run_in_page(std::move(*script), nullptr);
    });
  }

  void send(commands::Reply r) {
    if (answered.exchange(true)) return;
    std::string text = reply_text(id, std::move(r));
    WebKitScriptMessageReply* rep = reply;
    JSCContext* ctx = context;
    if (parts == 0 && text.size() < LARGE_ANSWER_BYTES)
      return asker.on_main(
          [rep, ctx, text = std::move(text)] { reply_and_release(rep, ctx, text); });
    auto script = std::make_shared<std::string>(answer_script(text, parts));
    std::string().swap(text);
    asker.on_main([rep, ctx, script, asker = asker] {
      Window* w = asker.window();
      if (!w) return fail_and_release(rep, ctx, NOT_APP_PAGE_TEXT);
      w->run_in_page(std::move(*script), [rep, ctx](bool ran) {
        if (ran)
          reply_and_release(rep, ctx, "");
        else
          fail_and_release(rep, ctx, "the answer did not reach the page");
      });
    });
  }
  ~Answer() {
    if (!answered) send(commands::Reply::fail("command " + name + " was not answered"));
  }
};

struct Evaluation {
  WebKitWebView* view;
  std::function<void(const GError* error)> done;
};

gboolean on_message_signal(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  static_cast<Window*>(self)->on_message(value, reply);
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (navigation_allowed(webkit_uri_request_get_uri(request)))
        webkit_policy_decision_use(decision);
      else
        webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
      // The top frame stays on the app's own origin. Responses are decided for frames' documents
      // only, so any other is a sub-frame's: it shows visualizer pages and nothing else, never an
      // app page (a frame of the app's origin could reach the top page and its commands).
      const char* uri = webkit_uri_request_get_uri(request);
      bool allowed = webkit_response_policy_decision_is_main_frame_main_resource(response)
                         ? is_app_address(uri)
                         : uri && std::string_view(uri).starts_with("vis://localhost/");
      if (!allowed) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
  }
  return FALSE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer self) {
  gtk_widget_destroy(GTK_WIDGET(static_cast<Window*>(self)->gtk_window()));
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (event != WEBKIT_LOAD_STARTED) return;
  w->new_page();
  w->host().page_reset(w->label());
}

void on_process_gone(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<Window*>(self);
  std::fprintf(stderr, "shell: the page of window %s ended\n", w->label().c_str());
  w->new_page();
  w->host().page_reset(w->label());
  // Ended on purpose by our own call: nothing to bring back.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) w->reload_ended_page();
}

void on_drag_data(GtkWidget*, GdkDragContext*, gint x, gint y, GtkSelectionData* data, guint, guint,
                  gpointer self) {
  gchar** uris = gtk_selection_data_get_uris(data);
  if (!uris) return;
  ojson paths = ojson::array();
  for (gchar** u = uris; *u; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path) paths.push_back(valid_utf8(path));
    g_free(path);
  }
  g_strfreev(uris);
  if (paths.empty()) return;
  ojson payload = ojson::object();
  payload["paths"] = std::move(paths);
  payload["x"] = x;
  payload["y"] = y;
  static_cast<Window*>(self)->evaluate(event_script("shell:drop", payload));
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->host().window_event(w->label(), WindowEvent::FocusGained);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->host().window_event(w->label(), WindowEvent::FocusLost);
  return FALSE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->host().window_event(w->label(), WindowEvent::CloseRequested);
  return FALSE;
}

void on_destroy_signal(GtkWidget*, gpointer self) { static_cast<Window*>(self)->on_destroy(); }

// Shown: mapped and neither minimized nor withdrawn.
void tell_shown(GtkWidget* widget, Window* w) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  const bool shown =
      gtk_widget_get_mapped(widget) && gdk &&
      !(gdk_window_get_state(gdk) & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
  w->host().window_shown(w->label(), shown);
}

gboolean on_map_changed(GtkWidget* widget, GdkEvent*, gpointer self) {
  tell_shown(widget, static_cast<Window*>(self));
  return FALSE;
}

gboolean on_state(GtkWidget* widget, GdkEventWindowState*, gpointer self) {
  tell_shown(widget, static_cast<Window*>(self));
  return FALSE;
}

// A web view without a natural size of its own. WebKit reports the page's content size as the
// view's natural size (a page loaded into a new web process does), and a window that is not
// resizable takes its child's natural size: a folded window would stay at its page's height.
// Every window's size is the program's to set.
struct SizelessView {
  WebKitWebView parent;
};
struct SizelessViewClass {
  WebKitWebViewClass parent;
};
G_DEFINE_TYPE(SizelessView, sizeless_view, WEBKIT_TYPE_WEB_VIEW)

template <void (*GtkWidgetClass::*measure)(GtkWidget*, gint*, gint*)>
void measure_without_natural(GtkWidget* widget, gint* minimum, gint* natural) {
  (GTK_WIDGET_CLASS(sizeless_view_parent_class)->*measure)(widget, minimum, natural);
  *natural = *minimum;
}

void sizeless_view_class_init(SizelessViewClass* klass) {
  GtkWidgetClass* widget = GTK_WIDGET_CLASS(klass);
  widget->get_preferred_width = measure_without_natural<&GtkWidgetClass::get_preferred_width>;
  widget->get_preferred_height = measure_without_natural<&GtkWidgetClass::get_preferred_height>;
}

void sizeless_view_init(SizelessView*) {}

}  // namespace

Window::Window(Host& host, const WindowSpec& spec)
    : host_(host), label_(spec.label), maximizable_(spec.maximizable) {
  content_ = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, BRIDGE_HANDLER,
                                                                         BRIDGE_WORLD);
  g_signal_connect(content_, "script-message-with-reply-received::ipc",
                   G_CALLBACK(on_message_signal), this);
  std::string source = bridge_script(label_);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, BRIDGE_WORLD, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);

  // Later windows share the player's web process: a process per view costs far more memory.
  // Each keeps a content manager of its own, which is how its calls are told apart.
  Window* main = label_ == "main" ? nullptr : host.find_window("main");
  gboolean automated = host.options().automation ? TRUE : FALSE;
  // Settings are given at construction: a related view's page exists in the shared web process
  // as soon as the view does, and a change of compositing policy then ends that process.
  WebKitSettings* settings = new_view_settings();
  if (main)
    view_ = WEBKIT_WEB_VIEW(g_object_new(sizeless_view_get_type(), "related-view", main->view(),
                                         "user-content-manager", content_, "settings", settings,
                                         "is-controlled-by-automation", automated, nullptr));
  else
    view_ = WEBKIT_WEB_VIEW(g_object_new(sizeless_view_get_type(), "web-context", host.context(),
                                         "user-content-manager", content_, "settings", settings,
                                         "is-controlled-by-automation", automated, nullptr));
  g_object_unref(settings);
  g_object_set_data_full(G_OBJECT(view_), "dorv-label", g_strdup(label_.c_str()), g_free);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "context-menu", G_CALLBACK(on_context_menu), this);
  g_signal_connect(view_, "close", G_CALLBACK(on_view_close), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_process_gone), this);
  g_signal_connect(view_, "drag-data-received", G_CALLBACK(on_drag_data), this);

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), spec.title.c_str());
  gtk_window_set_decorated(GTK_WINDOW(window_), spec.decorated);
  gtk_window_set_resizable(GTK_WINDOW(window_), spec.resizable);
  gtk_window_set_default_size(GTK_WINDOW(window_), spec.width, spec.height);
  if (!spec.resizable) gtk_widget_set_size_request(window_, spec.width, spec.height);
  if (spec.min_size) {
    GdkGeometry hints{};
    hints.min_width = spec.min_size->first;
    hints.min_height = spec.min_size->second;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  if (spec.position)
    gtk_window_move(GTK_WINDOW(window_), spec.position->first, spec.position->second);
  // Native layers (the mini visualizer) go over the page in an overlay.
  overlay_ = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay_), GTK_WIDGET(view_));
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  if (!paints_without_compositing(gl_renderer()))
    repaint_on_expose(window_, [this] { evaluate(repaint_script()); });
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy_signal), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(on_map_changed), this);
  g_signal_connect(window_, "unmap-event", G_CALLBACK(on_map_changed), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);

  address_ = std::string(APP_ORIGIN) + "/" + spec.page;
  webkit_web_view_load_uri(view_, address_.c_str());
}

Window::~Window() {
  if (content_) g_object_unref(content_);
}

void Window::show() { gtk_widget_show_all(window_); }

void Window::notify(WindowEvent event) {
  auto listeners = listeners_;
  for (auto& listener : listeners) {
    try {
      listener(event);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "window listener failed: %s\n", e.what());
    }
  }
}

namespace {

// The end of a script run by either call: `done` gets the error when it did not run.
template <JSCValue* (*finish)(WebKitWebView*, GAsyncResult*, GError**)>
void evaluated(GObject*, GAsyncResult* result, gpointer data) {
  auto* e = static_cast<Evaluation*>(data);
  GError* error = nullptr;
  JSCValue* value = finish(e->view, result, &error);
  if (value) g_object_unref(value);
  if (e->done) e->done(error);
  if (error) g_error_free(error);
  g_object_unref(e->view);
  delete e;
}

// Runs `script` in `world` (null: the page's own).
void evaluate_in(WebKitWebView* view, const std::string& script, const char* world,
                 std::function<void(const GError* error)> done) {
  auto* e = new Evaluation{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(done)};
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                      world, nullptr, nullptr,
                                      evaluated<webkit_web_view_evaluate_javascript_finish>, e);
}

// Calls `body` in the page's own world with `args` (a{sv}, taken) as its named parameters: one
// body for every call is compiled once.
void call_in_page(WebKitWebView* view, std::string_view body, GVariant* args,
                  std::function<void(const GError* error)> done) {
  auto* e = new Evaluation{WEBKIT_WEB_VIEW(g_object_ref(view)), std::move(done)};
  webkit_web_view_call_async_javascript_function(
      view, body.data(), static_cast<gssize>(body.size()), args, nullptr, nullptr, nullptr,
      evaluated<webkit_web_view_call_async_javascript_function_finish>, e);
}

std::function<void(const GError*)> ignoring_error(std::function<void()> done) {
  if (!done) return nullptr;
  return [done = std::move(done)](const GError*) { done(); };
}

}  // namespace

void Window::evaluate(const std::string& script, std::function<void()> done) {
  evaluate_in(view_, script, BRIDGE_WORLD, ignoring_error(std::move(done)));
}

void Window::send_bytes(std::uint64_t channel, const std::vector<std::uint8_t>& bytes,
                        std::function<void()> done) {
  // The bytes go as an argument of one unchanging body: a script of their own each time would be
  // compiled once per message, and its text kept by the page's code cache.
  GVariantBuilder args;
  g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&args, "{sv}", "channel",
                        g_variant_new_double(static_cast<double>(channel)));
  g_variant_builder_add(&args, "{sv}", "data", g_variant_new_string(base64_encode(bytes).c_str()));
  call_in_page(view_, BYTES_BODY, g_variant_builder_end(&args), ignoring_error(std::move(done)));
}

void Window::new_page() {
  static std::uint64_t pages = 0;  // main thread
  page_ = ++pages;
  if (mini_vis_) mini_vis_->reset();
}

MiniVisArea& Window::mini_vis() {
  if (!mini_vis_) mini_vis_ = std::make_unique<MiniVisArea>(GTK_OVERLAY(overlay_), label_);
  return *mini_vis_;
}

void Window::reload_ended_page() {
  // The program's state lives here, not in the page: a new page reads it back. A page that ends
  // at every load is given up after a few tries instead of loaded for ever.
  constexpr std::size_t RELOADS = 3;
  constexpr gint64 RELOAD_SPAN_US = 60 * G_USEC_PER_SEC;
  const gint64 now = g_get_monotonic_time();
  std::erase_if(reloads_, [now](gint64 at) { return now - at >= RELOAD_SPAN_US; });
  if (reloads_.size() >= RELOADS) {
    std::fprintf(stderr,
                 "shell: the page of window %s ended %zu times in a minute; not loaded again\n",
                 label_.c_str(), reloads_.size() + 1);
    return;
  }
  reloads_.push_back(now);
  std::fprintf(stderr, "shell: loading the page of window %s again\n", label_.c_str());
  webkit_web_view_load_uri(view_, address_.c_str());
}

void Window::run_in_page(std::string script, std::function<void(bool)> done) {
  evaluate_in(view_, script, nullptr, [done = std::move(done)](const GError* error) {
    if (error)
      std::fprintf(stderr, "shell: an answer did not reach the page: %s\n", error->message);
    if (done) done(error == nullptr);
  });
  // WebKit has copied the text; give its pages back now rather than when the page is done.
  std::string().swap(script);
  malloc_trim(0);
}

void Window::on_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  if (!is_app_address(webkit_web_view_get_uri(view_))) {
    webkit_script_message_reply_return_error_message(reply, NOT_APP_PAGE_TEXT);
    return;
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s;
    g_free(s);
  }
  auto message = parse_invoke(text);
  if (!message) {
    webkit_script_message_reply_return_error_message(reply, message.error().c_str());
    return;
  }
  auto answer = std::make_shared<Answer>();
  answer->asker = Asker{&host_, label_, page_};
  answer->reply = webkit_script_message_reply_ref(reply);
  answer->context = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
  answer->id = message->id;
  answer->name = message->name;
  std::function<void(commands::Reply)> respond = [answer](commands::Reply r) {
    answer->send(std::move(r));
  };

  if (message->name.starts_with("shell:")) {
    run_shell_command(*this, message->name, message->args, respond);
    return;
  }
  commands::Call call;
  call.name = message->name;
  call.args = std::move(message->args);
  call.bytes_payload = message->bytes_payload;
  call.window = label_;
  call.app = &host_;
  call.respond = respond;
  call.part = [answer](std::string rows) { answer->part(std::move(rows)); };
  const CommandHandler& handler = host_.options().command_handler;
  try {
    if (!handler || !handler(std::move(call)))
      respond(commands::Reply::fail(commands::not_found_text(message->name)));
  } catch (const std::exception& e) {
    respond(commands::Reply::fail(e.what()));
  } catch (...) {
    respond(commands::Reply::fail("command " + message->name + " failed"));
  }
}

void Window::on_destroy() {
  mini_vis_.reset();
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_, this);
  g_signal_handlers_disconnect_by_data(window_, this);
  host_.window_gone(label_);  // deletes this object
}

}  // namespace vd::shell
