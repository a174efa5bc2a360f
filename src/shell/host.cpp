#include "shell/host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>

#include <webkit2/webkit2.h>
#include <csignal>

#include <algorithm>
#include <cstdio>
#include <future>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/channel.h"
#include "shell/gl_policy.h"
#include "shell/mini_vis.h"
#include "shell/pool.h"
#include "shell/window.h"

namespace vd::shell {

namespace {

constexpr std::size_t MAX_REQUEST_BODY = 16 * 1024 * 1024;

void finish(WebKitURISchemeRequest* request, const SchemeResponse& r) {
  auto* copy = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(copy);
  g_bytes_unref(copy);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status),
                                        soup_status_get_phrase(static_cast<guint>(r.status)));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) {
    soup_message_headers_append(headers, name.c_str(), value.c_str());
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0)
      webkit_uri_scheme_response_set_content_type(response, value.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::vector<std::uint8_t> read_body(WebKitURISchemeRequest* request) {
  std::vector<std::uint8_t> body;
  GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
  if (!in) return body;
  std::uint8_t buf[16384];
  for (;;) {
    gssize n = g_input_stream_read(in, buf, sizeof buf, nullptr, nullptr);
    if (n <= 0 || body.size() + static_cast<std::size_t>(n) > MAX_REQUEST_BODY) break;
    body.insert(body.end(), buf, buf + n);
  }
  g_object_unref(in);
  return body;
}

std::string label_of(Host& host, WebKitWebView* view) {
  if (!view) return {};
  const char* label = static_cast<const char*>(g_object_get_data(G_OBJECT(view), "dorv-label"));
  return label && host.find_window(label) ? label : std::string();
}

void serve_assets(WebKitURISchemeRequest* request, gpointer) {
  SchemeResponse r;
  std::string host = webkit_uri_scheme_request_get_uri(request);
  // Only dorv://localhost/... is the app.
  if (host.starts_with(std::string(APP_ORIGIN) + "/")) {
    if (auto asset = find_asset_for_request(webkit_uri_scheme_request_get_path(request))) {
      r.status = 200;
      r.headers.emplace_back("Content-Type", std::string(asset->mime));
      r.body.assign(asset->bytes.begin(), asset->bytes.end());
    }
  }
  finish(request, r);
}

struct ResourceScheme {
  Host* host;
  SchemeHandler SchemeHandlers::*member;
  const char* name;
};

void serve_resource(WebKitURISchemeRequest* request, gpointer data) {
  auto* scheme = static_cast<ResourceScheme*>(data);
  Host& host = *scheme->host;
  SchemeRequest req;
  req.scheme = scheme->name;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path && *path ? path : "/";
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<SchemeRequest*>(out)->headers.emplace_back(name, value);
        },
        &req);
  }
  req.body = read_body(request);
  req.window = label_of(host, webkit_uri_scheme_request_get_web_view(request));

  g_object_ref(request);
  SchemeResponder responder([&host, request](SchemeResponse r) {
    host.post_to_main([request, r = std::move(r)] {
      finish(request, r);
      g_object_unref(request);
    });
  });
  const SchemeHandler& handler = host.schemes().*(scheme->member);
  if (!handler) return;  // the responder answers 404 when it goes
  try {
    handler(req, responder);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s scheme failed: %s\n", scheme->name, e.what());
  }
}

}  // namespace

Status init_toolkit(int* argc, char*** argv) {
  // The window code moves windows and reads positions, which Wayland does not allow.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(argc, argv)) return fail("cannot open the X11 display");
  return {};
}

void on_termination_signal(std::function<void()> handler) {
  // Lives as long as the process: the handler ends it.
  auto* kept = new std::function<void()>(std::move(handler));
  auto call = [](gpointer data) -> gboolean {
    (*static_cast<std::function<void()>*>(data))();
    return G_SOURCE_CONTINUE;
  };
  g_unix_signal_add(SIGTERM, call, kept);
  g_unix_signal_add(SIGINT, call, kept);
}

Host::Host(HostOptions options)
    : options_(std::move(options)), main_thread_(std::this_thread::get_id()) {
  start_gl_probe();
  pool_ = std::make_unique<WorkerPool>(options_.pool_min_threads, options_.pool_max_threads);
  WebKitWebsiteDataManager* data = nullptr;
  if (options_.website_data_dir.empty()) {
    data = webkit_website_data_manager_new_ephemeral();
  } else {
    std::string cache = options_.website_data_dir + "/cache";
    data = webkit_website_data_manager_new("base-data-directory", options_.website_data_dir.c_str(),
                                           "base-cache-directory", cache.c_str(), nullptr);
  }
  context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_schemes();
  window_system_ = make_gtk_window_system(*this);
  if (options_.automation) {
    webkit_web_context_set_automation_allowed(context_, TRUE);
    g_signal_connect(
        context_, "automation-started",
        G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
          auto* info = webkit_application_info_new();
          webkit_application_info_set_name(info, "Varno Durav");
          webkit_application_info_set_version(info, 1, 0, 9);
          webkit_automation_session_set_application_info(session, info);
          webkit_application_info_unref(info);
          g_signal_connect(session, "create-web-view",
                           G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> GtkWidget* {
                             Window* main = static_cast<Host*>(self)->find_window("main");
                             return main ? GTK_WIDGET(main->view()) : nullptr;
                           }),
                           self);
        }),
        this);
  }
}

Host::~Host() {
  // Windows go first: their signal handlers point at this host.
  while (!windows_.empty()) {
    auto it = windows_.begin();
    gtk_widget_destroy(GTK_WIDGET(it->second->gtk_window()));
  }
  pool_.reset();
  if (context_) g_object_unref(context_);
}

void Host::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_web_context_register_uri_scheme(context_, ASSET_SCHEME, serve_assets, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, ASSET_SCHEME);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, ASSET_SCHEME);
  static const std::pair<const char*, SchemeHandler SchemeHandlers::*> members[] = {
      {"art", &SchemeHandlers::art},
      {"favicon", &SchemeHandlers::favicon},
      {"skin", &SchemeHandlers::skin},
      {"vis", &SchemeHandlers::vis}};
  for (const auto& [name, member] : members) {
    auto* data = new ResourceScheme{this, member, name};
    webkit_web_context_register_uri_scheme(context_, name, serve_resource, data, [](gpointer p) {
      delete static_cast<ResourceScheme*>(p);
    });
    webkit_security_manager_register_uri_scheme_as_secure(security, name);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
  }
}

Status Host::open_window(const WindowSpec& spec) {
  if (windows_.count(spec.label)) return fail("a window with the label " + spec.label + " exists");
  auto window = std::make_unique<Window>(*this, spec);
  Window* w = window.get();
  windows_[spec.label] = std::move(window);
  {
    std::lock_guard lock(channels_mutex_);
    live_labels_.push_back(spec.label);
  }
  w->show();
  return {};
}

bool Host::has_window(const std::string& label) const { return windows_.count(label) > 0; }

Window* Host::find_window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void Host::run() { gtk_main(); }

void Host::quit() { gtk_main_quit(); }

void Host::window_event(const std::string& label, WindowEvent event) {
  if (Window* w = find_window(label)) w->notify(event);
  if (!options_.window_event) return;
  try {
    options_.window_event(label, event);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window event hook failed: %s\n", e.what());
  }
}

void Host::window_gone(const std::string& label) {
  page_reset(label);
  {
    std::lock_guard lock(channels_mutex_);
    std::erase(live_labels_, label);
    std::erase(hidden_labels_, label);
  }
  held_events_.erase(label);
  auto it = windows_.find(label);
  if (it == windows_.end()) return;
  auto owned = std::move(it->second);
  windows_.erase(it);
  owned->notify(WindowEvent::Destroyed);
  window_event(label, WindowEvent::Destroyed);
}

void Host::page_reset(const std::string& label) {
  std::vector<std::shared_ptr<PageChannel>> gone;
  {
    std::lock_guard lock(channels_mutex_);
    for (auto it = channels_.begin(); it != channels_.end();) {
      if (it->first.first == label) {
        gone.push_back(it->second);
        it = channels_.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& c : gone) c->close();
}

void Host::window_shown(const std::string& label, bool shown) {
  std::vector<std::shared_ptr<PageChannel>> theirs;
  {
    std::lock_guard lock(channels_mutex_);
    if (hidden_locked(label) == !shown) return;
    if (shown)
      std::erase(hidden_labels_, label);
    else
      hidden_labels_.push_back(label);
    for (auto& [key, c] : channels_)
      if (key.first == label) theirs.push_back(c);
  }
  for (auto& c : theirs) c->set_hidden(!shown);
  if (!shown) return;
  auto held = held_events_.extract(label);
  Window* w = find_window(label);
  if (held.empty() || !w) return;
  for (auto& [event, script] : held.mapped()) w->evaluate(script);
}

bool Host::shown(std::string_view window) const {
  std::lock_guard lock(channels_mutex_);
  return std::find(live_labels_.begin(), live_labels_.end(), window) != live_labels_.end() &&
         !hidden_locked(window);
}

bool Host::hidden(const std::string& label) const {
  std::lock_guard lock(channels_mutex_);
  return hidden_locked(label);
}

bool Host::hidden_locked(std::string_view label) const {
  return std::find(hidden_labels_.begin(), hidden_labels_.end(), label) != hidden_labels_.end();
}

void Host::emit(std::string_view event, const ojson& payload) {
  deliver(std::nullopt, event, payload);
}

void Host::emit_to(std::string_view window, std::string_view event, const ojson& payload) {
  deliver(std::string(window), event, payload);
}

void Host::deliver(std::optional<std::string> only, std::string_view event, const ojson& payload) {
  std::string script = event_script(event, payload);
  // Every event tells a whole state (or that one changed): a hidden window gets only the latest
  // of each kind, once it is shown.
  post_to_main(
      [this, only = std::move(only), event = std::string(event), script = std::move(script)] {
        for (auto& [label, window] : windows_) {
          if (only && label != *only) continue;
          if (hidden(label))
            held_events_[label][event] = script;
          else
            window->evaluate(script);
        }
      });
}

void Host::post_to_main(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back(std::move(task));
    if (!drain_scheduled_) schedule = drain_scheduled_ = true;
  }
  // Always deferred, also on the main thread: a posted task never runs inside its poster.
  if (schedule)
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer self) -> gboolean {
          static_cast<Host*>(self)->drain_main_queue();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

void Host::drain_main_queue() {
  for (;;) {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(queue_mutex_);
      if (queue_.empty()) {
        drain_scheduled_ = false;
        return;
      }
      tasks.swap(queue_);
    }
    for (auto& task : tasks) {
      try {
        task();
      } catch (const std::exception& e) {
        std::fprintf(stderr, "main-thread task failed: %s\n", e.what());
      }
    }
  }
}

void Host::run_on_main_and_wait(std::function<void()> task) {
  if (on_main_thread()) {
    task();
    return;
  }
  std::promise<void> done;
  auto finished = done.get_future();
  post_to_main([&] {
    try {
      task();
    } catch (...) {
    }
    done.set_value();
  });
  finished.wait();
}

void Host::spawn(std::function<void()> task) { pool_->post(std::move(task)); }

std::shared_ptr<ByteChannel> Host::channel(std::string_view window, std::uint64_t id) {
  if (id == MINI_VIS_CHANNEL) return mini_vis_feed(window);
  std::string label(window);
  std::lock_guard lock(channels_mutex_);
  if (std::find(live_labels_.begin(), live_labels_.end(), label) == live_labels_.end())
    return nullptr;
  auto& slot = channels_[{label, id}];
  if (slot) return slot;
  auto schedule = [this](std::weak_ptr<PageChannel> w) {
    post_to_main([w] {
      if (auto c = w.lock()) c->flush();
    });
  };
  auto deliver = [this, label, id](std::vector<std::uint8_t> bytes, std::function<void()> done) {
    Window* w = find_window(label);
    if (!w) return done();
    w->send_bytes(id, bytes, std::move(done));
  };
  slot = std::make_shared<PageChannel>(id, schedule, deliver);
  if (hidden_locked(label)) slot->set_hidden(true);
  return slot;
}

void Host::release_channel(std::string_view window, const std::shared_ptr<ByteChannel>& channel) {
  std::shared_ptr<PageChannel> gone;
  {
    std::lock_guard lock(channels_mutex_);
    for (auto it = channels_.begin(); it != channels_.end(); ++it) {
      if (it->first.first == window && it->second == channel) {
        gone = std::move(it->second);
        channels_.erase(it);
        break;
      }
    }
  }
  if (gone) gone->close();
}

}  // namespace vd::shell
