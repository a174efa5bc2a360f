/*
 * Checks how visualizer packages are read from disk and served. The first tests feed text straight
 * to the manifest, path, version and MIME type rules. The scan tests compare the merged list of
 * built-in and user packages, mostly with small packages written to a temporary folder. The
 * VisScheme tests go one level up: their fixture registers the package roots and resource lookups
 * in a fake app, which has to happen before a request, and then reads back the response that
 * serve_visualizer hands to its responder.
 */
#include "visualizers/package.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/schemes.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::vis {
namespace {

namespace fs = std::filesystem;

// A missing entry or api takes the default in Case, and an unknown key is ignored. api has to be a
// whole number that fits 32 bits: 4294967295 is read, while 4294967296, -1 and 1.0 are refused. A
// repeated key is refused too. A manifest may also be an array read by position, with three to
// nine elements.
TEST(Manifest, ReadingRules) {
  struct Case {
    const char* text;
    bool valid;
    const char* entry = "index.html";
    std::uint32_t api = 1;
  };
  const Case cases[] = {
      {R"({"id":"a","name":"A","version":"1"})", true},
      {R"({"id":"a","name":"A","version":"1","entry":"x/y.js","api":0,"other":5})", true, "x/y.js",
       0},
      {R"({"id":"a","name":"A","version":"1","api":4294967295})", true, "index.html", 4294967295u},
      {R"({"id":"a","name":"A"})", false},
      {R"({"id":"a","name":"A","version":1})", false},
      {R"({"id":"a","name":"A","version":"1","api":1.0})", false},
      {R"({"id":"a","name":"A","version":"1","api":-1})", false},
      {R"({"id":"a","name":"A","version":"1","api":4294967296})", false},
      {R"({"id":"a","name":"A","version":"1","publish":"true"})", false},
      {R"({"id":"a","name":"A","version":"1","name":"B"})", false},
      {R"({"id":"a","name":"A","version":"1"} x)", false},
      {R"(["a","A","1"])", true},
      {R"(["a","A","1","me","d","m.html",0,false,true])", true, "m.html", 0},
      {R"(["a","A"])", false},
      {R"(["a","A","1","me","d","m.html",0,false,true,1])", false},
      {R"("a")", false},
  };
  for (const auto& c : cases) {
    auto m = parse_manifest(c.text);
    EXPECT_EQ(m.ok(), c.valid) << c.text;
    // A refused manifest has no value to read, and a wrongly accepted one has already failed
    // above.
    if (m && c.valid) {
      EXPECT_EQ(m->entry, c.entry) << c.text;
      EXPECT_EQ(m->api, c.api) << c.text;
    }
  }
}

// Backslashes turn into slashes, and empty or "." parts drop out, so "a.html/" gives "a.html". The
// case of letters stays. A ".." part is refused even where the path would stay inside, as in
// "a/../b.html"; so are a leading slash, a colon, an extension that is not accepted and bytes that
// are not valid UTF-8.
TEST(CleanVisPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "index.html"},
      {"./shaders/wave.GLSL", "shaders/wave.GLSL"},
      {"a\\b.js", "a/b.js"},
      {"a//b.css", "a/b.css"},
      {"x.Woff2", "x.Woff2"},
      {"../x.html", nullptr},
      {"a/../b.html", nullptr},
      {"/etc/x.html", nullptr},
      {"\\x.html", nullptr},
      {"C:/x.html", nullptr},
      {"a:b.html", nullptr},
      {"readme", nullptr},
      {"setup.exe", nullptr},
      {"", nullptr},
      {".", nullptr},
      {"dir/", nullptr},
      {"a.html/", "a.html"},
      {"\xff.html", nullptr},
  };
  for (const auto& [in, out] : cases) {
    auto got = clean_vis_path(in);
    if (out)
      EXPECT_EQ(got, std::optional<std::string>(out)) << in;
    else
      EXPECT_FALSE(got) << in;
  }
  // The length is given because a plain literal would end at the zero byte; the path would then be
  // "a", which is refused for its lack of an extension.
  EXPECT_FALSE(clean_vis_path(std::string("a\0b.html", 8)));
}

// Parts are split at "." and "-". A part that is empty, not a number or too large for 64 bits
// counts as 0, so 18446744073709551615 is kept and the next number up becomes 0.
TEST(Version, Rule) {
  EXPECT_EQ(version_parts("1..2"), (std::vector<std::uint64_t>{1, 0, 2}));
  EXPECT_EQ(version_parts("2."), (std::vector<std::uint64_t>{2, 0}));
  EXPECT_EQ(version_parts(""), (std::vector<std::uint64_t>{0}));
  EXPECT_EQ(version_parts("+3.+.x-18446744073709551615-18446744073709551616"),
            (std::vector<std::uint64_t>{3, 0, 0, 18446744073709551615u, 0}));
  struct Case {
    const char *a, *b;
    bool newer;
  };
  // Parts compare as numbers, so 1.10 beats 1.9. When the shared parts are equal the longer
  // version wins: 1.0.0 is newer than 1.0. "beta" counts as 0, which makes 2.0-beta equal to 2.0.0
  // and neither one newer.
  const Case cases[] = {
      {"1.10", "1.9", true},   {"1.9", "1.10", false},       {"1.0.0", "1.0", true},
      {"1.0", "1.0.0", false}, {"2.0-beta", "2.0.0", false}, {"2.0.0", "2.0-beta", false},
      {"1.a", "1.0", false},   {"1.0", "1.a", false},        {"1.2.1", "1.2", true},
      {"1.2", "1.2", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(visualizer_version_newer(c.a, c.b), c.newer) << c.a << " " << c.b;
}

TEST(MimeType, ByExtension) {
  EXPECT_EQ(vis_mime_type("a/b.MJS"), "text/javascript; charset=utf-8");
  EXPECT_EQ(vis_mime_type("x.wasm"), "application/wasm");
  EXPECT_EQ(vis_mime_type("x.jpeg"), "image/jpeg");
  // An unknown or absent extension falls back to plain text.
  EXPECT_EQ(vis_mime_type("x.exe"), "text/plain; charset=utf-8");
  EXPECT_EQ(vis_mime_type("x"), "text/plain; charset=utf-8");
}

// Each file holds its own name, so a test can tell from the body which file was served.
void write_package(const test::TempDir& dir, const std::string& folder, const std::string& manifest,
                   const std::vector<std::string>& files = {"index.html"}) {
  dir.write(folder + "/manifest.json", manifest);
  for (const auto& f : files) dir.write(folder + "/" + f, "<p>" + f + "</p>");
}

// extra is pasted in as raw JSON right after the version, so it has to begin with a comma.
std::string manifest(const std::string& id, const std::string& name, const std::string& version,
                     const std::string& extra = "") {
  return R"({"id":")" + id + R"(","name":")" + name + R"(","version":")" + version + "\"" + extra +
         "}";
}

TEST(Scan, ListingRules) {
  test::TempDir dir;
  VisualizerRoots roots{dir / "builtin", dir / "user"};
  write_package(dir, "builtin/tolvik", manifest("tolvik", "Tolvik", "1.2"));
  write_package(dir, "user/tolvik", manifest("tolvik", "Tolvik new", "1.2"));
  write_package(dir, "builtin/beta", manifest("beta", "beta", "1", R"(,"publish":false)"));
  write_package(dir, "builtin/alpha", manifest("alpha", "alpha", "1", R"(,"markets":true)"));
  write_package(dir, "user/alpha2", manifest("alpha2", "Alpha", "1", R"(,"api":0)"));
  // None of the next five is listed: two whose folder and id differ in case, one that asks for api
  // 2, one whose entry leaves the package, and a loose file that is not a folder.
  write_package(dir, "user/Upper", manifest("upper", "U", "1"));
  write_package(dir, "user/lower", manifest("Lower", "L", "1"));
  write_package(dir, "user/later", manifest("later", "Later", "1", R"(,"api":2)"));
  write_package(dir, "user/badentry", manifest("badentry", "B", "1", R"(,"entry":"../x.html")"));
  dir.write("user/loose.json", "{}");

  auto rows = scan_visualizers(roots);
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.manifest.id);
  // "alpha" and "Alpha" sort equal: scan order keeps built-in first.
  EXPECT_EQ(ids, (std::vector<std::string>{"alpha", "alpha2", "beta", "tolvik"}));
  // Both roots hold tolvik at version 1.2, and on a tie the built-in package wins.
  EXPECT_TRUE(rows[3].builtin);
  EXPECT_EQ(rows[3].manifest.name, "Tolvik");
  // publish and markets appear only when the manifest sets them; author and description are
  // written even when empty.
  EXPECT_EQ(
      dump(visualizer_info(rows[2])),
      R"({"id":"beta","name":"beta","version":"1","author":"","description":"","entry":"index.html","api":1,"publish":false,"builtin":true})");
  EXPECT_EQ(
      dump(visualizer_info(rows[0])),
      R"({"id":"alpha","name":"alpha","version":"1","author":"","description":"","entry":"index.html","api":1,"markets":true,"builtin":true})");

  // A user package replaces the built-in one only with a newer version. 1.10 is newer than 1.2
  // because 10 is greater than 2.
  for (const char* newer : {"1.2.1", "1.10"}) {
    write_package(dir, "user/tolvik", manifest("tolvik", "Tolvik new", newer));
    auto again = scan_visualizers(roots);
    auto it = std::find_if(again.begin(), again.end(),
                           [](const auto& r) { return r.manifest.id == "tolvik"; });
    ASSERT_NE(it, again.end());
    EXPECT_FALSE(it->builtin) << newer;
  }
  // A root that does not exist, or an empty path, gives no packages and no error.
  EXPECT_TRUE(scan_visualizers({dir / "missing", dir / "none"}).empty());
  EXPECT_TRUE(scan_visualizers({dir / "missing", ""}).empty());
}

// Scans the packages in the source tree. A scan drops a bad package without an error, so the
// checks for tolvik and for at least two ids are what notice a shipped one that fails to load.
TEST(BuiltinPackages, AreListedAndComplete) {
  VisualizerRoots roots{fs::path(VD_SOURCE_DIR) / "resources" / "visualizers", ""};
  auto rows = scan_visualizers(roots);
  std::vector<std::string> ids;
  for (const auto& r : rows) {
    ids.push_back(r.manifest.id);
    EXPECT_TRUE(r.builtin);
    EXPECT_TRUE(fs::is_regular_file(r.folder / r.manifest.entry)) << r.manifest.id;
  }
  EXPECT_NE(std::find(ids.begin(), ids.end(), "tolvik"), ids.end());
  EXPECT_GE(ids.size(), 2u);
}

// Member order matters here: roots takes its paths from dir, so dir has to be declared, and thus
// built, first.
class VisScheme : public ::testing::Test {
protected:
  void SetUp() override {
    // readme and setup.exe exist on disk, so a 404 for them comes from the path rules and not from
    // a missing file.
    write_package(dir, "builtin/tolvik", manifest("tolvik", "Tolvik", "1"),
                  {"index.html", "shaders/wave.GLSL", "readme", "setup.exe", "a/b.js"});
    app.states().manage(std::make_shared<VisualizerRoots>(roots));
    app.states().manage(lib::make_resource_lookups(app));
  }
  shell::SchemeResponse serve(const std::string& path) {
    shell::SchemeResponse out;
    // 0 matches neither 200 nor 404, so a request that is never answered fails the test.
    out.status = 0;
    shell::SchemeRequest request;
    request.path = path;
    // The responder writes into the local out, so the answer has to arrive before serve_visualizer
    // returns.
    lib::serve_visualizer(app, request,
                          shell::SchemeResponder([&](shell::SchemeResponse r) { out = r; }));
    return out;
  }
  test::TempDir dir;
  VisualizerRoots roots{dir / "builtin", dir / "user"};
  test::FakeApp app;
};

TEST_F(VisScheme, ServesPackageFilesWithPolicy) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  // The extra leading slash is dropped and %69 decodes to "i", so the three paths name one file.
  for (const char* path : {"/tolvik/index.html", "//tolvik/index.html", "/tolvik/%69ndex.html"}) {
    auto r = serve(path);
    ASSERT_EQ(r.status, 200) << path;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "<p>index.html</p>");
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                  {"Content-Security-Policy", lib::VIS_CONTENT_SECURITY_POLICY},
                                  {"Access-Control-Allow-Origin", "*"},
                                  {"Cache-Control", "no-store"}}));
  }
  // A change in the policy's length fails here, so such an edit has to update this number too.
  EXPECT_EQ(std::string(lib::VIS_CONTENT_SECURITY_POLICY).size(), 322u);
  auto glsl = serve("/tolvik/./shaders/wave.GLSL");
  ASSERT_EQ(glsl.status, 200);
  EXPECT_EQ(glsl.headers[0].second, "text/plain; charset=utf-8");
  // %5C decodes to a backslash, which then counts as a slash and leads to a/b.js.
  EXPECT_EQ(serve("/tolvik/a%5Cb.js").status, 200);
}

TEST_F(VisScheme, RefusesEverythingElse) {
  // These files really exist, so a path that got out of the package would find something to serve.
  dir.write("builtin/x/index.html", "outside");
  dir.write("secret.html", "secret");
  // The link's name passes the path rules, but its target lies outside the package.
  fs::create_symlink(dir / "secret.html", dir / "builtin/tolvik/link.html");
  // A folder with an accepted extension: the name passes, yet it is not a file.
  fs::create_directories(dir / "builtin/tolvik/sub.html");
  // Percent codes are decoded before the path is checked, so %2E%2E counts as "..".
  for (const char* path :
       {"/tolvik", "/tolvik/", "/tolvik/../x/index.html", "/tolvik/C:/x.html",
        "/tolvik/a/%2E%2E/index.html", "/tolvik/a%5C..%5Cindex.html", "/tolvik/readme",
        "/tolvik/setup.exe", "/tolvik/missing.html", "/tolvik/sub.html", "/other/index.html",
        "/tolvik/index.html%00.png", "/tolvik/link.html", "/tolvik/x:y.html", ""}) {
    auto r = serve(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_TRUE(r.body.empty()) << path;
    EXPECT_TRUE(r.headers.empty()) << path;
  }
}

// What counts is where a link leads, not that it is a link: this target stays within the package.
TEST_F(VisScheme, LinkInsidePackageIsServed) {
  fs::create_symlink(dir / "builtin/tolvik/index.html", dir / "builtin/tolvik/alias.html");
  EXPECT_EQ(serve("/tolvik/alias.html").status, 200);
}

// No VisualizerRoots is registered here, and the request is still answered, with a 404.
TEST(VisSchemeNoRoots, AnswersNotFound) {
  test::FakeApp app;
  app.states().manage(lib::make_resource_lookups(app));
  shell::SchemeResponse out;
  shell::SchemeRequest request;
  request.path = "/tolvik/index.html";
  lib::serve_visualizer(app, request,
                        shell::SchemeResponder([&](shell::SchemeResponse r) { out = r; }));
  EXPECT_EQ(out.status, 404);
}

}  // namespace
}  // namespace vd::vis
