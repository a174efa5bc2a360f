// GCC 12 with the address sanitizer warns falsely about the moved request variant.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <memory>

#include "lib/wiring.h"
#include "library/library.h"
#include "windows/builder.h"

namespace vd::lib {

void register_window_services(shell::App& app) {
  auto services = std::make_shared<windows::WindowServices>();
  shell::App* a = &app;
  services->request_rescan = [a] {
    if (auto library = a->states().try_get<library::Library>())
      (void)library->send(library::Rescan{});
  };
  app.states().manage(services);
}

}  // namespace vd::lib
