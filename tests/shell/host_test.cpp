// The real host under a private Xvfb: a page of the embedded front-end calls test commands
// through the bridge, receives events and channel bytes, and loads from the resource schemes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "shell/host.h"
#include "shell/window.h"
#include "util/json_text.h"

// GTK, fontconfig and WebKit keep allocations until exit on purpose.
extern "C" const char* __lsan_default_suppressions() {
  // LeakSanitizer looks this function up by name at exit and skips leaks whose stack matches one
  // of these patterns.
  return "leak:libgtk-3\nleak:libgdk-3\nleak:libwebkit2gtk\nleak:libjavascriptcore\n"
         "leak:libglib\nleak:libgobject\nleak:libgio\nleak:libfontconfig\nleak:libpango\n"
         "leak:libcairo\nleak:libatk\nleak:libatspi\nleak:libX11\nleak:libharfbuzz\n"
         "leak:libEGL\nleak:libepoxy\nleak:libdbus\n";
}

namespace vd::shell {
namespace {

using namespace std::chrono_literals;
using commands::Reply;

#if defined(__SANITIZE_THREAD__)
#define VD_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
// The feature test sits in an #if of its own because a compiler without __has_feature could not
// parse it in the same condition as the defined() check.
#define VD_UNDER_TSAN 1
#endif
#endif

#ifdef VD_UNDER_TSAN
// GTK and WebKit are not built for ThreadSanitizer; their threads would only raise noise. The
// pool and channel tests cover the shell's own threading there.
TEST(HostTest, SkippedUnderThreadSanitizer) { GTEST_SKIP(); }
#else

// Zero means no server was started, so the teardown has nothing to stop.
pid_t xvfb_pid = 0;

// Starts Xvfb on a free display; false when it cannot be run.
bool start_xvfb() {
  // Xvfb picks a free display itself and writes its number and a newline to the descriptor given
  // with -displayfd. Reading that line also waits until the server has chosen its display.
  int fds[2];
  if (pipe(fds) != 0) return false;
  xvfb_pid = fork();
  if (xvfb_pid == 0) {
    close(fds[0]);
    std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-screen", "0", "1024x768x24",
           "-nolisten", "tcp", static_cast<char*>(nullptr));
    // Reached when execlp fails. _exit leaves the child without running the exit handlers it
    // copied from the test process.
    _exit(127);
  }
  // The parent must close its write end: if Xvfb cannot run, the child's exit then ends the read
  // below with an empty display instead of blocking it for good.
  close(fds[1]);
  std::string display;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') display += c;
  close(fds[0]);
  if (display.empty()) return false;
  setenv("DISPLAY", (":" + display).c_str(), 1);
  return true;
}

// Window events as the host reports them. Both the callback and has() take the mutex.
struct Recorded {
  std::mutex mutex;
  std::vector<std::pair<std::string, WindowEvent> > events;
  bool has(const std::string& label, WindowEvent e) {
    std::lock_guard lock(mutex);
    for (auto& [l, ev] : events)
      if (l == label && ev == e) return true;
    return false;
  }
};

// Created once for the suite and not deleted, so threads that hold a pointer to the app can finish
// late.
Host* host = nullptr;
Recorded* recorded = nullptr;
std::thread::id main_id;

// Over the size that sends an answer to the page in a script of its own; characters beyond ASCII
// of every length, line and paragraph separators, DEL, escapes.
constexpr int LARGE_ROWS = 20000;
// About 74 bytes in UTF-8, so 20,000 rows come to more than 1.4 MB before escaping.
constexpr const char* LARGE_TEXT =
    " \"é\" 東京 — 🎵 \u2028\u2029 \x7f \\ \t padding to make the answer large enough";

// The page's test commands, one for each way a handler can behave. Returning false makes the host
// answer "Command ... not found", and an exception becomes the error text. "drop" returns true but
// lets its call go unanswered, which the host must notice and report.
bool test_command(commands::Call call) {
  App* app = call.app;
  if (call.name == "echo") {
    // Args are a json and replies an ojson, so the value goes through text to change type.
    call.respond(Reply::ok(ojson::parse(call.args.dump())));
  } else if (call.name == "where") {
    // The lambda holds a copy of the call, which keeps it answerable after this function has
    // returned.
    app->spawn([call] {
      call.respond(Reply::ok(std::this_thread::get_id() == main_id ? "main" : "pool"));
    });
  } else if (call.name == "emit") {
    // Emits from a thread that is neither the main one nor a pool thread, so the event has to
    // cross to the main loop before it reaches the page.
    std::thread([app] { app->emit("tick", ojson{{"n", 1}}); }).detach();
    call.respond(Reply::ok());
  } else if (call.name == "throw") {
    throw std::runtime_error("boom");
  } else if (call.name == "drop") {
    // Never answered by the handler.
  } else if (call.name == "large") {
    // From the pool, or at once on the main thread, or after a while.
    // Whole, or in parts sent while it is written.
    auto answer = [call] {
      if (call.args.contains("wait")) std::this_thread::sleep_for(1s);
      // With a null callback the rows are gathered into one whole answer. With call.part, pieces
      // go out while later rows are still being written.
      JsonArrayParts rows(call.args.contains("parts") ? call.part : nullptr, 100000);
      for (int i = 0; i < LARGE_ROWS; ++i) rows.next().str("row " + std::to_string(i) + LARGE_TEXT);
      call.respond(Reply::json_text(rows.finish()));
    };
    if (call.args.contains("now"))
      answer();
    else
      app->spawn(answer);
  } else if (call.name == "bytes") {
    call.respond(Reply::raw({1, 2, 3}));
  } else if (call.name == "channel") {
    auto ch = app->channel(call.window, call.args.at("id").get<std::uint64_t>());
    // Joining puts all five sends before the reply, but their delivery is separate, so the page
    // still has to wait for the frames.
    std::thread([ch] {
      for (std::uint8_t i = 0; i < 5; ++i) ch->send({i});
    }).join();
    call.respond(Reply::ok());
  } else {
    return false;
  }
  return true;
}

// Runs the main loop on the calling thread until done() holds or the time is up. A timeout is not
// reported, so callers check their condition again. With a done() that is always false it is a
// plain wait during which the page keeps working.
void pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    // The iteration does not block, so the deadline is checked even when no event comes. The short
    // sleep avoids a busy loop.
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
}

// Runs an async function body in the page's main world; its awaited result as JSON.
json page(const std::string& body, const std::string& label = "main") {
  Window* w = host->find_window(label);
  if (!w) throw std::runtime_error("no window " + label);
  struct Out {
    bool done = false;
    std::string json_text;
    std::string error;
  } out;
  webkit_web_view_call_async_javascript_function(
      w->view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* r, gpointer p) {
        auto* out = static_cast<Out*>(p);
        GError* error = nullptr;
        JSCValue* v =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), r, &error);
        if (v) {
          // A result with no JSON form, such as undefined, gives a null pointer here and is read
          // as null.
          char* text = jsc_value_to_json(v, 0);
          out->json_text = text ? text : "null";
          g_free(text);
          g_object_unref(v);
        } else {
          out->error = error ? error->message : "failed";
          if (error) g_error_free(error);
        }
        out->done = true;
      },
      &out);
  // WebKit calls back from the main loop, so the result can arrive only while this pumps.
  pump_until([&] { return out.done; }, 20s);
  if (!out.done) throw std::runtime_error("page script timed out");
  if (!out.error.empty()) throw std::runtime_error(out.error);
  auto parsed = parse_json(out.json_text.empty() ? "null" : out.json_text);
  return parsed ? *parsed : json();
}

// Retries every 20 ms because a script can fail while the page is still loading. Those errors are
// swallowed, and only a bridge still absent after 20 s throws.
void wait_for_bridge(const std::string& label) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    try {
      if (page("return !!window.__dorv", label) == json(true)) return;
    } catch (const std::exception&) {
    }
    pump_until([] { return false; }, 20ms);
  }
  throw std::runtime_error("the bridge never appeared");
}

// The end of a function body that expects the constants name and args before it. A rejected
// command comes back as an "error" value, so page() throws only for faults of the script itself.
const char* INVOKE = R"JS(
  try {
    return {ok: await window.__dorv.invoke(name, args)};
  } catch (e) {
    return {error: String(e)};
  }
)JS";

json invoke(const std::string& name, const json& args = json::object()) {
  // JSON text is also a valid JavaScript literal, so dump() does the quoting.
  return page("const name = " + dump(json(name)) + "; const args = " + dump(args) + ";" + INVOKE);
}

class HostTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    if (host) return;
    // The order matters: this sets DISPLAY, which GTK reads when the toolkit starts. Any early
    // return up to the host's creation leaves host null, and SetUp then skips each test.
    if (!start_xvfb()) return;
    if (!init_toolkit(nullptr, nullptr)) return;
    // The thread that starts GTK is the one that pumps the loop, so "where" compares against it.
    main_id = std::this_thread::get_id();
    recorded = new Recorded;
    HostOptions options;
    options.command_handler = test_command;
    options.window_event = [](const std::string& label, WindowEvent e) {
      std::lock_guard lock(recorded->mutex);
      recorded->events.emplace_back(label, e);
    };
    options.pool_min_threads = 2;
    host = new Host(std::move(options));
    host->schemes().art = [](const SchemeRequest& r, SchemeResponder respond) {
      respond.respond({200,
                       {{"Content-Type", "text/plain"}, {"Access-Control-Allow-Origin", "*"}},
                       std::vector<std::uint8_t>(r.path.begin(), r.path.end())});
    };
    // Answers later from a thread of its own, as the station icons do.
    host->schemes().favicon = [](const SchemeRequest&, SchemeResponder respond) {
      // The copy in the thread keeps the responder alive. Without it, the last one would go when
      // the hook returns and answer 404.
      std::thread([respond] {
        std::this_thread::sleep_for(10ms);
        respond.respond({200, {{"Access-Control-Allow-Origin", "*"}}, {'o', 'k'}});
      }).detach();
    };
    WindowSpec main;
    main.label = "main";
    main.title = "Varno Durav";
    if (!host->open_window(main)) return;
    wait_for_bridge("main");
  }
  static void TearDownTestSuite() {
    if (xvfb_pid > 0) {
      kill(xvfb_pid, SIGTERM);
      // Waiting after the signal reaps the child, so no zombie process is left.
      waitpid(xvfb_pid, nullptr, 0);
      xvfb_pid = 0;
    }
  }
  void SetUp() override {
    if (!host) GTEST_SKIP() << "no Xvfb to run the host on";
  }
};

TEST_F(HostTest, CommandsAreAnsweredExactlyOnce) {
  EXPECT_EQ(invoke("echo", {{"key", "v"}, {"n", {1, 2}}}),
            json({{"ok", {{"key", "v"}, {"n", {1, 2}}}}}));
  EXPECT_EQ(invoke("Play"), json({{"error", "Command Play not found"}}));
  EXPECT_EQ(invoke("throw"), json({{"error", "boom"}}));
  EXPECT_EQ(invoke("drop"), json({{"error", "command drop was not answered"}}));
  EXPECT_EQ(invoke("where"), json({{"ok", "pool"}}));
  EXPECT_EQ(invoke("shell:nothing"), json({{"error", "Command shell:nothing not found"}}));
  // test_command does not know this name, so the answer comes from the host's own shell commands.
  EXPECT_EQ(invoke("shell:is_fullscreen"), json({{"ok", false}}));
  // Byte answers arrive as base64 in the reply.
  json raw = page(R"JS(
    return await new Promise((resolve) => {
      document.addEventListener('dorv:reply', (e) => resolve(JSON.parse(e.detail)), {once: true});
      document.dispatchEvent(new CustomEvent('dorv:invoke',
          {detail: JSON.stringify({id: 900001, name: 'bytes', args: {}})}));
    });)JS");
  // The raw event pair is used instead of invoke() to see the reply before the bridge script
  // unpacks it. Bytes 1, 2, 3 are "AQID".
  EXPECT_EQ(raw, json({{"id", 900001}, {"bytes", "AQID"}}));
}

TEST_F(HostTest, LargeAnswersReachTheAskingPageWhole) {
  // Covers pool and main thread, each whole and in parts. These are JavaScript literals pasted
  // into the script, so their keys need no quotes.
  for (const char* args : {"{}", "{now: true}", "{parts: true}", "{parts: true, now: true}"}) {
    json got = page("const text = " + dump(json(LARGE_TEXT)) + "; const args = " + args + R"JS(;
      const rows = await window.__dorv.invoke('large', args);
      const wrong = rows.filter((r, i) => r !== 'row ' + i + text).length;
      // The page's own call of the answer function settles nothing that is not waiting.
      const none = window.__dorvAnswer({id: 999999, ok: 1});
      return {n: rows.length, wrong, none: none === undefined};)JS");
    EXPECT_EQ(got, json({{"n", LARGE_ROWS}, {"wrong", 0}, {"none", true}})) << args;
  }
  // Small answers still come in the reply itself.
  EXPECT_EQ(invoke("echo", {{"s", "x"}}), json({{"ok", {{"s", "x"}}}}));
}

TEST_F(HostTest, LargeAnswersNeverReachALaterPage) {
  // The answer is ready once the page has reloaded; the new page's calls reuse its id.
  page(R"JS(
    window.__dorv.invoke('large', {wait: true, parts: true});
    setTimeout(() => location.reload(), 0);
    return true;)JS");
  // Gives the reload time to begin. Otherwise wait_for_bridge could be satisfied by the old page,
  // which still has its bridge.
  pump_until([] { return false; }, 100ms);
  wait_for_bridge("main");
  // Replaces the answer function to catch any late delivery. The 2 s wait outlasts the 1 s sleep
  // in the handler.
  json got = page(R"JS(
    let seen = null;
    window.__dorvAnswer = (a) => { seen = a && a.id; };
    await new Promise((r) => setTimeout(r, 2000));
    return {seen};)JS");
  EXPECT_EQ(got, json({{"seen", nullptr}}));
}

TEST_F(HostTest, EventsAndChannelBytesReachThePage) {
  json got = page(R"JS(
    const seen = [];
    const stop = window.__dorv.listen('tick', (p) => seen.push(p));
    const frames = [];
    window.__dorvBytes = (channel, data) => frames.push({channel, data});
    await window.__dorv.invoke('emit', {});
    await window.__dorv.invoke('channel', {id: 77});
    for (let i = 0; i < 200 && (seen.length < 1 || frames.length < 5); i++)
      await new Promise((r) => setTimeout(r, 10));
    stop();
    return {seen, frames};)JS");
  // Exactly one event is expected, so a second delivery would fail here too.
  EXPECT_EQ(got["seen"], json::array({{{"n", 1}}}));
  json frames = json::array();
  // The base64 of the single bytes 0 to 4, in the order they were sent.
  for (const char* data : {"AA==", "AQ==", "Ag==", "Aw==", "BA=="})
    frames.push_back({{"channel", 77}, {"data", data}});
  EXPECT_EQ(got["frames"], frames);
  EXPECT_EQ(host->channel("nowhere", 1), nullptr);

  // A released channel takes no more bytes, and the shell keeps nothing of it.
  auto ch = host->channel("main", 78);
  ASSERT_NE(ch, nullptr);
  // A release under another window's label must leave the channel open.
  host->release_channel("other", ch);
  EXPECT_FALSE(ch->closed());
  host->release_channel("main", ch);
  EXPECT_TRUE(ch->closed());
  EXPECT_FALSE(ch->send({1}));
  // The same id now gives a new channel. The old one is still held in ch, so its address cannot
  // have been used again and the comparison means something.
  EXPECT_NE(host->channel("main", 78), ch);
}

TEST_F(HostTest, ResourceSchemesUseTheirHooksOr404) {
  json got = page(R"JS(
    const text = async (u) => { const r = await fetch(u); return [r.status, await r.text()]; };
    const img = (u) => new Promise((resolve) => {
      const i = new Image();
      i.onload = () => resolve('load');
      i.onerror = () => resolve('error');
      i.src = u;
    });
    return {art: await text('art://localhost/0123456789abcdef?v=1'),
            favicon: await text('favicon://localhost/x'),
            skin: await img('skin://localhost/main'),
            missing: await text('dorv://localhost/missing.js')};)JS");
  // The hook sees the path without the query "?v=1".
  EXPECT_EQ(got["art"], json::array({200, "/0123456789abcdef"}));
  EXPECT_EQ(got["favicon"], json::array({200, "ok"}));
  // No skin hook is set, so the image fails to load.
  EXPECT_EQ(got["skin"], "error");
  EXPECT_EQ(got["missing"][0], 404);
}

TEST_F(HostTest, TheTopFrameStaysOnTheAppOrigin) {
  // A resource scheme answers this address, so only the policy can keep the page where it is.
  page("location.href = 'art://localhost/elsewhere'; return null;");
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(page("return location.href"), "dorv://localhost/index.html");
  // A refused window.open gives null, so the page cannot open windows past the host.
  EXPECT_EQ(page("return window.open('dorv://localhost/index.html') === null"), true);
  // The page's own scripts must not see WebKit's message handlers. They reach the shell through
  // the bridge.
  EXPECT_EQ(page("return !!(window.webkit && window.webkit.messageHandlers)"), false);
}

TEST_F(HostTest, OtherWindowsCloseWithTheirEvents) {
  WindowSpec other;
  other.label = "playlist";
  other.page = "index.html#playlist";
  other.title = "Varno Durav Playlist";
  ASSERT_TRUE(host->open_window(other));
  // The label is taken while the first window is open, so a second one is refused.
  EXPECT_FALSE(host->open_window(other));
  wait_for_bridge("playlist");
  EXPECT_EQ(page("return window.__dorv.label", "playlist"), "playlist");
  try {
    page("window.__dorv.invoke('shell:close', {}); return null;", "playlist");
  } catch (const std::exception&) {
    // The window may be gone before the script's own result comes back.
  }
  // The invoke above returns before the window is gone, so the loop has to run until the close is
  // done.
  pump_until([] { return !host->has_window("playlist"); }, 10s);
  EXPECT_FALSE(host->has_window("playlist"));
  EXPECT_TRUE(recorded->has("playlist", WindowEvent::Destroyed));
  EXPECT_TRUE(host->has_window("main"));
}

TEST_F(HostTest, WindowSystemKeepsPlacesAndSizesFixedWindows) {
  ASSERT_NE(host, nullptr);
  WindowSystem* system = host->window_system();
  ASSERT_NE(system, nullptr);
  WindowSpec spec;
  spec.label = "eq";
  spec.page = "index.html#eq";
  spec.title = "Varno Durav Equalizer";
  spec.position = std::pair{120, 140};
  spec.resizable = false;
  auto built = system->build(spec);
  ASSERT_TRUE(built);
  auto eq = *built;
  EXPECT_FALSE(system->build(spec));  // one window per label
  // A failed query reads as (-1, -1), which matches no expected place, so the waits below go on
  // instead of stopping on an error.
  auto at = [&] {
    auto p = eq->outer_position();
    return p ? std::pair{int(p->x), int(p->y)} : std::pair{-1, -1};
  };
  auto size = [&] {
    auto s = eq->inner_size();
    return s ? std::pair{int(s->w), int(s->h)} : std::pair{-1, -1};
  };
  // The X server applies moves asynchronously, so the place is waited for and then asserted.
  pump_until([&] { return at() == std::pair{120, 140}; }, 10s);
  EXPECT_EQ(at(), (std::pair{120, 140}));
  EXPECT_EQ(eq->is_resizable().value(), false);

  // Hidden, it keeps its place, also when moved meanwhile.
  ASSERT_TRUE(eq->hide());
  EXPECT_FALSE(eq->is_visible().value());
  EXPECT_EQ(at(), (std::pair{120, 140}));
  // Moved while hidden, the window must come up at the new place and not at the one it was hidden
  // at.
  ASSERT_TRUE(eq->set_position(200, 210));
  ASSERT_TRUE(eq->show());
  pump_until([&] { return at() == std::pair{200, 210}; }, 10s);
  EXPECT_EQ(at(), (std::pair{200, 210}));

  // A window that is not resizable takes its size through the size request.
  ASSERT_TRUE(eq->set_size(550, 20));
  pump_until([&] { return size() == std::pair{550, 20}; }, 10s);
  EXPECT_EQ(size(), (std::pair{550, 20}));

  auto monitors = system->monitors();
  ASSERT_TRUE(monitors);
  ASSERT_FALSE(monitors->empty());
  // The width of the screen that start_xvfb asked for.
  EXPECT_EQ(monitors->front().w, 1024);

  bool destroyed = false;
  ASSERT_TRUE(eq->listen([&](WindowEvent e) { destroyed |= e == WindowEvent::Destroyed; }));
  ASSERT_TRUE(eq->close());
  pump_until([&] { return destroyed; }, 10s);
  EXPECT_TRUE(destroyed);
  EXPECT_EQ(system->find("eq"), nullptr);
  // The test still holds the handle after the window is destroyed. Calls on it must fail with an
  // error and not touch the dead widget.
  auto gone = eq->show();
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "window not found");
}

#endif  // VD_UNDER_TSAN

}  // namespace
}  // namespace vd::shell
