// Answering a favicon request from the cache against an art request for a file of the same
// bytes: the favicon path hashes the address, checks the cache file's size and age and reads
// it; the art path checks the key, the file and reads it, as serve_art does.

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

#include "lib/favicon.h"
#include "library/art.h"
#include "library/texts.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace {

using namespace vd;

struct Fixture {
  test::TempDir dir;
  std::string address = "https://radio.example/static/station-logo-128.png";
  std::string key = "0123456789abcdef";
  lib::FaviconService service{[this] {
    lib::FaviconOptions o;
    o.cache = dir.path() / "favicons";
    return o;
  }()};

  Fixture() {
    GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 128, 128);
    gdk_pixbuf_fill(p, 0x3366ccff);
    gchar* data = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(p, &data, &size, "png", nullptr, nullptr);
    g_object_unref(p);
    std::string png = *lib::favicon_png(std::string(data, size));
    g_free(data);
    (void)write_file_atomic(dir.path() / "favicons" / lib::favicon_file_name(address), png);
    (void)write_file_atomic(dir.path() / library::ART_FOLDER_NAME / (key + ".jpg"), png);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ArtFromFile(benchmark::State& st) {
  auto& f = fixture();
  for (auto _ : st) {
    shell::SchemeResponse out;
    shell::SchemeResponder responder([&](shell::SchemeResponse r) { out = std::move(r); });
    shell::SchemeResponse response;
    response.headers = {{"Content-Type", "image/jpeg"}};
    if (auto path = library::art_file_path(f.dir.path(), "/" + f.key)) {
      if (auto bytes = read_whole_file(*path)) {
        response.status = 200;
        response.body.assign(bytes->begin(), bytes->end());
      }
    }
    responder.respond(std::move(response));
    benchmark::DoNotOptimize(out.body.data());
  }
}

void BM_FaviconFromCache(benchmark::State& st) {
  auto& f = fixture();
  shell::SchemeRequest request;
  request.path = "/https%3A%2F%2Fradio.example%2Fstatic%2Fstation-logo-128.png";
  for (auto _ : st) {
    shell::SchemeResponse out;
    lib::serve_favicon(f.service, request, shell::SchemeResponder([&](shell::SchemeResponse r) {
                         out = std::move(r);
                       }));
    if (out.status != 200) st.SkipWithError("the icon was not served from the cache");
    benchmark::DoNotOptimize(out.body.data());
  }
}

BENCHMARK(BM_ArtFromFile);
BENCHMARK(BM_FaviconFromCache);

}  // namespace

BENCHMARK_MAIN();
