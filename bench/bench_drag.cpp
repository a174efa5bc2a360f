// One drag_move with six docked windows against a fake window system (snapping against the
// work area and posting the moves), against the floor: the six moves set directly.

#include <benchmark/benchmark.h>

#include "dock/drag.h"
#include "support/fake_app.h"
#include "support/fake_windows.h"

namespace {

struct Six {
  Six() {
    app.windows = &system;
    app.states().manage(std::make_shared<vd::Drags>());
    system.set_monitor({0, 0, 1920, 1040, 1});
    system.add("main", 300, 100, 550, 232);
    system.add("eq", 300, 332, 550, 232);
    system.add("playlist", 300, 564, 550, 348);
    system.add("library", 850, 100, 620, 400);
    system.add("durav", 850, 500, 620, 400);
    system.add("visualizer", 1470, 100, 300, 300);
  }
  vd::test::FakeWindowSystem system;
  vd::test::FakeApp app;
};

void BM_DragMove(benchmark::State& st) {
  Six six;
  vd::dock::start_drag(six.app, "main");
  double d = 0;
  for (auto _ : st) {
    vd::dock::move_drag(six.app, d, d / 2);
    six.system.drain();
    d = d > 200 ? 0 : d + 1;
  }
}

void BM_SixMovesDirect(benchmark::State& st) {
  Six six;
  std::vector<vd::shell::WindowHandle> all;
  for (const char* label : {"main", "eq", "playlist", "library", "durav", "visualizer"})
    all.push_back(six.system.find(label));
  double d = 0;
  for (auto _ : st) {
    for (auto& w : all) (void)w->set_position(d, d / 2);
    d = d > 200 ? 0 : d + 1;
  }
}

}  // namespace

BENCHMARK(BM_DragMove);
BENCHMARK(BM_SixMovesDirect);
BENCHMARK_MAIN();
