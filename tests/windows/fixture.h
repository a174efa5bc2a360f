#pragma once
// A fake app with a fake window system and the window state objects registered.

#include <memory>

#include "dock/drag.h"
#include "settings/settings.h"
#include "support/fake_app.h"
#include "support/fake_windows.h"
#include "support/temp_dir.h"
#include "windows/shade.h"

namespace vd::test {

struct WindowsFixture {
  WindowsFixture() {
    app.windows = &system;
    app.states().manage(std::make_shared<Drags>());
    app.states().manage(std::make_shared<Shades>());
    app.states().manage(std::make_shared<Tucked>());
    settings = Settings::from_text(dir / "settings.json", "{}");
    app.states().manage(settings);
    system.set_monitor({0, 0, 1920, 1040, 1});
  }

  TempDir dir;
  FakeWindowSystem system;
  FakeApp app;
  std::shared_ptr<Settings> settings;
};

}  // namespace vd::test
