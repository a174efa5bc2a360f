#include "lib/run_app.h"

#include <glib.h>
#include <malloc.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/schemes.h"
#include "lib/setup.h"
#include "lib/wiring.h"
#include "shell/assets.h"
#include "shell/host.h"

namespace vd {

namespace {

constexpr std::size_t CONTEXT_STACK = 8 * 1024 * 1024;
// Blocks this large come straight from the system and go back to it when freed. Left to adapt,
// the allocator raises this bound after the first large free and then keeps a large answer's
// pages in the worker threads' heaps for good.
constexpr int MMAP_THRESHOLD = 1 << 20;
constexpr const char* AUTOMATION_FLAG = "--automation";
// Honoured only with the automation flag: end-to-end tests point the directory at a local fake.
constexpr const char* TEST_DIRECTORY_FLAG = "--test-directory=";
constexpr const char* CONTEXT_FAILED = "the generated application context failed during creation";

// What the shell starts with: the main window of the configuration and the embedded pages.
struct AppContext {
  shell::WindowSpec main_window;
  bool ok = false;
};

void* build_context_thread(void* out) {
  auto* context = static_cast<AppContext*>(out);
  context->main_window.label = "main";
  context->main_window.page = "index.html";
  context->main_window.title = "Varno Durav";
  context->main_window.width = 550;
  context->main_window.height = 232;
  context->ok = shell::find_asset("index.html").has_value();
  return nullptr;
}

[[noreturn]] void stop(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  _exit(lib::START_FAILURE_EXIT);
}

// Workers are detached and never told: leave without running static destructors.
[[noreturn]] void leave() {
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(0);
}

AppContext build_context() {
  AppContext context;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, CONTEXT_STACK);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_context_thread, &context);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(lib::THREAD_FAILED);
  pthread_join(thread, nullptr);
  if (!context.ok) stop(CONTEXT_FAILED);
  return context;
}

lib::WindowEvent core_event(shell::WindowEvent event) {
  switch (event) {
    case shell::WindowEvent::FocusGained:
      return lib::WindowEvent::FocusGained;
    case shell::WindowEvent::FocusLost:
      return lib::WindowEvent::FocusLost;
    case shell::WindowEvent::Destroyed:
      return lib::WindowEvent::Destroyed;
    case shell::WindowEvent::CloseRequested:
      break;
  }
  return lib::WindowEvent::Other;
}

// Start-up frees much of what it allocated (page loads, settings, skin bitmaps) without the heap
// giving it back; so does large work later (scans, long lists). Trim once the first window has
// settled, then now and then.
constexpr guint FIRST_TRIM_S = 5;
constexpr guint TRIM_EVERY_S = 300;

void trim_heap_from_time_to_time() {
  g_timeout_add_seconds(
      FIRST_TRIM_S,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        g_timeout_add_seconds(
            TRIM_EVERY_S,
            [](gpointer) -> gboolean {
              malloc_trim(0);
              return G_SOURCE_CONTINUE;
            },
            nullptr);
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

}  // namespace

int run_app(int argc, char** argv) {
  mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD);
  bool automation = false;
  const char* test_directory = nullptr;
  const std::size_t flag_length = std::strlen(TEST_DIRECTORY_FLAG);
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], AUTOMATION_FLAG) == 0) automation = true;
    if (std::strncmp(argv[i], TEST_DIRECTORY_FLAG, flag_length) == 0)
      test_directory = argv[i] + flag_length;
  }
  if (automation && test_directory) lib::use_test_directory(test_directory);

  AppContext context = build_context();
  if (auto st = shell::init_toolkit(&argc, &argv); !st)
    stop(std::string(lib::COULD_NOT_START) + ": " + st.error());

  lib::AppPaths paths = lib::find_app_paths();
  // Built once; handlers hold no state of their own.
  static const commands::Table table = lib::build_command_table();

  shell::HostOptions options;
  options.automation = automation;
  if (paths.data_dir) options.website_data_dir = *paths.data_dir + "/webview";
  options.command_handler = [](commands::Call call) {
    return commands::dispatch_command(table, std::move(call));
  };
  // Lives until the process ends; never destroyed, since the exit skips destructors.
  auto* host = new shell::Host(std::move(options));
  lib::fill_scheme_handlers(*host, host->schemes(), paths.data_dir);
  host->set_window_event_hook([host](const std::string& label, shell::WindowEvent event) {
    if (lib::on_main_window_event(*host, label, core_event(event))) leave();
  });
  if (auto st = host->open_window(context.main_window); !st)
    stop(std::string(lib::COULD_NOT_START) + ": " + st.error());
  // The main loop has not run yet, so no command is dispatched before every state exists.
  if (auto st = lib::setup_app(*host, paths); !st) stop(lib::setup_failure_text(st.error()));
  // A logout or `kill` ends the program as closing the player window does.
  shell::on_termination_signal([host] {
    lib::shutdown_app(*host);
    leave();
  });
  trim_heap_from_time_to_time();
  host->run();
  lib::shutdown_app(*host);
  leave();
}

}  // namespace vd
