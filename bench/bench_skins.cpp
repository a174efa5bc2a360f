// Choosing a skin of about 300 KiB (read, unpack, decode the BMPs, write PNGs, build the state
// and send the event) against its peer in the same run: `unzip -p` of the same archive to
// /dev/null plus GdkPixbuf decoding of its bitmaps. And a skin scheme answer against an art
// answer of the same bytes read from a file.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "lib/schemes.h"
#include "library/art.h"
#include "library/texts.h"
#include "settings/settings.h"
#include "skins/skins.h"
#include "support/bmp_writer.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"
#include "support/zip_writer.h"
#include "util/files.h"

// Measures skin loading and scheme answers on one shared Fixture: fifteen generated bitmaps are
// packed into an archive in a temporary folder, the skin is loaded once, and its main picture is
// saved again as an art file. Each benchmark fetches the fixture before its timed loop, so
// whichever runs first builds it outside its own measurement. BM_UnzipAndPixbuf works on the
// archive and bitmaps that BM_SkinUse loads, so a change to the fixture moves both sides of that
// comparison.
extern char** environ;

namespace {

using namespace vd;

struct Size {
  const char* stem;
  int width, height;
};
// Together about 305,000 pixels, or some 915,000 bytes at three bytes a pixel before packing.
constexpr Size BITMAPS[] = {{"main", 275, 116},   {"titlebar", 344, 87}, {"cbuttons", 136, 36},
                            {"playpaus", 42, 9},  {"monoster", 56, 24},  {"numbers", 99, 13},
                            {"nums_ex", 108, 13}, {"text", 155, 18},     {"posbar", 307, 10},
                            {"volume", 68, 433},  {"balance", 68, 433},  {"shufrep", 92, 85},
                            {"eqmain", 275, 315}, {"eq_ex", 275, 82},    {"pledit", 280, 186}};

// A 24-bit picture with gradients and some noise, so that it deflates like drawn art.
std::string art_bmp(int width, int height, std::mt19937& rng) {
  test::Bmp b;
  b.width = width;
  b.height = height;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // About one pixel in three draws from rng and gets 0 to 23. The generator has a fixed seed
      // and is passed by reference from bitmap to bitmap, so changing the order or size of the
      // bitmaps changes the noise of those after it.
      std::uint32_t noise = (x * 7 + y) % 3 == 0 ? rng() % 24 : 0;
      // Integer division makes 12 flat steps across the width: at x = 100 of 275, 1200 / 275 = 4,
      // so red is 80 plus noise. The highest value is 11 * 20 + 23 = 243, which still fits the
      // byte.
      std::uint32_t r = (x * 12 / width * 20 + noise) & 0xff, g = (y * 12 / height * 20) & 0xff,
                    bl = ((x ^ y) & 16) ? 0x60 + noise : 0x20;
      b.pixels.push_back(r << 16 | g << 8 | bl);
    }
  return test::write_bmp(b);
}

// dir is declared first and so destroyed last, after the app and the skins that work with paths
// inside it.
struct Fixture {
  test::TempDir dir;
  test::FakeApp app;
  std::shared_ptr<Skins> skins;
  std::string archive_path;
  std::vector<std::string> bitmaps;
  std::string key = "0123456789abcdef";

  Fixture() {
    std::mt19937 rng(7);
    std::vector<test::ZipEntry> entries;
    for (const auto& s : BITMAPS) {
      bitmaps.push_back(art_bmp(s.width, s.height, rng));
      entries.push_back({std::string(s.stem) + ".bmp", bitmaps.back()});
    }
    entries.push_back({"pledit.txt", "[Text]\r\nNormal=#00FF00\r\nFont=Arial\r\n"});
    std::string zip = test::make_zip(entries);
    // The file's stem is the name use_skin is given below, and the archive has to be in place
    // before that call.
    archive_path = (dir.path() / "data/skins/Bench.wsz").string();
    (void)write_file_atomic(archive_path, zip);
    app.states().manage(Settings::load(dir.path() / "data/settings.json"));
    // The skin has to be in use before the art file is written, because the bytes for it come from
    // file("main").
    skins = std::make_shared<Skins>(dir.path() / "none", dir.path() / "data/skins");
    app.states().manage(skins);
    app.states().manage(lib::make_resource_lookups(app));
    (void)skins->use_skin("Bench");
    // The art file holds the same bytes as the skin's main picture.
    (void)write_file_atomic(dir.path() / library::ART_FOLDER_NAME / (key + ".jpg"),
                            *skins->file("main"));
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SkinUse(benchmark::State& st) {
  auto& f = fixture();
  for (auto _ : st) {
    if (!f.skins->use_skin("Bench")) st.SkipWithError("the skin did not load");
    f.app.emit("skin", f.skins->state());
  }
  std::error_code ec;
  // Packed size, read after the loop and so not timed; 307,200 bytes show as 300.
  st.counters["archive_KiB"] =
      static_cast<double>(std::filesystem::file_size(f.archive_path, ec)) / 1024;
}

void BM_UnzipAndPixbuf(benchmark::State& st) {
  auto& f = fixture();
  for (auto _ : st) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptor 1 of the child becomes /dev/null, so unpacking is paid for but no pipe has to be
    // drained.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"unzip", "-p", f.archive_path.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "unzip", &actions, nullptr, const_cast<char**>(argv), environ) != 0) {
      st.SkipWithError("unzip is missing");
      break;
    }
    int status = 0;
    // Waiting puts the whole run of unzip into the elapsed time and reaps the child. Its processor
    // time is not part of this thread's, so compare the Time column, not CPU.
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    // Decodes the bitmaps kept in memory, since the output of unzip was thrown away.
    for (const auto& bmp : f.bitmaps) {
      GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", nullptr);
      gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bmp.data()), bmp.size(),
                              nullptr);
      // Closing tells the loader that no more data follows. The pixbuf it returns is borrowed, so
      // only the loader is released.
      gdk_pixbuf_loader_close(loader, nullptr);
      benchmark::DoNotOptimize(gdk_pixbuf_loader_get_pixbuf(loader));
      g_object_unref(loader);
    }
  }
}

void BM_SkinSchemeAnswer(benchmark::State& st) {
  auto& f = fixture();
  shell::SchemeRequest request;
  request.path = "/main.bmp";
  for (auto _ : st) {
    // A fresh response per iteration, captured by reference: the answer must arrive before
    // serve_skin returns, as the status is checked straight after.
    shell::SchemeResponse out;
    lib::serve_skin(f.app, request,
                    shell::SchemeResponder([&](shell::SchemeResponse r) { out = std::move(r); }));
    if (out.status != 200) st.SkipWithError("no skin answer");
    benchmark::DoNotOptimize(out.body.data());
  }
}

void BM_ArtAnswer(benchmark::State& st) {
  auto& f = fixture();
  for (auto _ : st) {
    shell::SchemeResponse out;
    shell::SchemeResponder responder([&](shell::SchemeResponse r) { out = std::move(r); });
    shell::SchemeResponse response;
    response.headers = {{"Content-Type", "image/jpeg"}};
    // If the path or the read fails, status is never set to 200 and the check below reports it.
    if (auto path = library::art_file_path(f.dir.path(), "/" + f.key)) {
      if (auto bytes = read_whole_file(*path)) {
        response.status = 200;
        response.body.assign(bytes->begin(), bytes->end());
      }
    }
    responder.respond(std::move(response));
    if (out.status != 200) st.SkipWithError("no art answer");
    benchmark::DoNotOptimize(out.body.data());
  }
}

BENCHMARK(BM_SkinUse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UnzipAndPixbuf)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SkinSchemeAnswer);
BENCHMARK(BM_ArtAnswer);

}  // namespace

BENCHMARK_MAIN();
