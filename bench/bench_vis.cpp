// A vis request with 50 installed packages (each request lists both roots and reads every
// manifest) against reading the same file straight from its path.

#include <benchmark/benchmark.h>

#include "lib/schemes.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "util/files.h"
#include "visualizers/package.h"

namespace {

using namespace vd;

// Compares serving a page through the visualizer request handler with reading that page from disk.
// The fixture writes 50 small packages, split evenly between two roots, and registers those roots
// and the lookups in the fake app's state. Both benchmarks share one fixture and fetch the same
// page of pkg24.
struct Fixture {
  test::TempDir dir;
  test::FakeApp app;
  Fixture() {
    for (int i = 0; i < 50; ++i) {
      std::string id = "pkg" + std::to_string(i);
      // Odd numbers go to builtin and even ones to user, so pkg24 lies under user, where the file
      // benchmark looks for it.
      auto root = i % 2 ? std::string("builtin/") : std::string("user/");
      dir.write(root + id + "/manifest.json",
                R"({"id":")" + id + R"(","name":"Package )" + std::to_string(i) +
                    R"(","version":"1.0","author":"bench","description":"a package"})");
      dir.write(root + id + "/index.html", std::string(4096, 'x'));
    }
    app.states().manage(std::make_shared<vis::VisualizerRoots>(
        vis::VisualizerRoots{dir / "builtin", dir / "user"}));
    app.states().manage(lib::make_resource_lookups(app));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_FileRead(benchmark::State& st) {
  auto& f = fixture();
  auto path = f.dir / "user/pkg24/index.html";
  for (auto _ : st) {
    auto bytes = read_whole_file(path);
    benchmark::DoNotOptimize(bytes->data());
  }
}

void BM_VisRequest50Packages(benchmark::State& st) {
  auto& f = fixture();
  shell::SchemeRequest request;
  request.path = "/pkg24/index.html";
  for (auto _ : st) {
    // A fresh response each time keeps an earlier status from passing the check below, which
    // relies on the responder having run before the call returns.
    shell::SchemeResponse out;
    lib::serve_visualizer(f.app, request, shell::SchemeResponder([&](shell::SchemeResponse r) {
                            out = std::move(r);
                          }));
    if (out.status != 200) st.SkipWithError("the page was not served");
    benchmark::DoNotOptimize(out.body.data());
  }
}

BENCHMARK(BM_FileRead);
BENCHMARK(BM_VisRequest50Packages);

}  // namespace

BENCHMARK_MAIN();
