/*
 * Calls the handlers for skin, visualizer and art addresses directly and compares status, headers
 * and body. They find their files through the ResourceLookups managed by the app: one test uses
 * the look-ups built over a real Skins store, one leaves them out, and two use a fake that records
 * the paths it is asked for. The recorded paths show which handler decodes percent signs before
 * the look-up and which does not.
 */
#include "lib/schemes.h"

#include <gtest/gtest.h>

#include <cstring>

#include "skins/skins.h"
#include "support/fake_app.h"
#include "support/temp_dir.h"

namespace vd::lib {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The answer is written into a local variable by reference, so this works only for handlers that
// answer before they return. Status 0 in the result means that no answer came.
shell::SchemeResponse serve(void (*handler)(shell::App&, const shell::SchemeRequest&,
                                            shell::SchemeResponder),
                            shell::App& app, const std::string& path) {
  shell::SchemeResponse out;
  out.status = 0;
  shell::SchemeRequest request;
  request.path = path;
  handler(app, request, shell::SchemeResponder([&](shell::SchemeResponse r) { out = r; }));
  return out;
}

std::string text(const shell::SchemeResponse& r) { return {r.body.begin(), r.body.end()}; }

// Paths must match a key exactly. Each one is recorded before the search, so misses appear in
// asked as well.
class FakeLookups final : public ResourceLookups {
public:
  std::map<std::string, std::string> skin;
  std::map<std::string, VisFile> vis;
  std::vector<std::string> asked;
  std::optional<std::string> skin_file(const std::string& path) override {
    asked.push_back(path);
    auto it = skin.find(path);
    if (it == skin.end()) return std::nullopt;
    return it->second;
  }
  std::optional<VisFile> vis_file(const std::string& path) override {
    asked.push_back(path);
    auto it = vis.find(path);
    if (it == vis.end()) return std::nullopt;
    return it->second;
  }
};

class Schemes : public ::testing::Test {
protected:
  test::FakeApp app;
  test::TempDir dir;
  // The fixture keeps its own reference, so a test can still fill the maps after handing the fake
  // to the app.
  std::shared_ptr<FakeLookups> lookups = std::make_shared<FakeLookups>();
};

TEST_F(Schemes, SkinAnswersFromTheSkinStore) {
  // The length is given because the data contains zero bytes, at which the string would otherwise
  // end. It covers the 8-byte signature and the header up to a size of 1 x 1.
  dir.write("builtin/main.png",
            std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01", 24));
  dir.write("builtin/pledit.txt", "[Text]");
  app.states().manage(std::make_shared<Skins>(dir / "builtin", dir / "skins"));
  app.states().manage(make_resource_lookups(app));
  struct Case {
    const char* path;
    int status;
    const char* type;
    std::size_t size;
  };
  // The store finds main.png for /Main.BMP, so neither letter case nor extension has to match. The
  // type comes from the requested path, not from the file: /PLEDIT.TXT delivers the six bytes of
  // the text file as image/png.
  const Case cases[] = {
      {"/main", 200, "image/png", 24},      {"/Main.BMP", 200, "image/png", 24},
      {"//main.png", 200, "image/png", 24}, {"/pledit.txt", 200, "text/plain; charset=utf-8", 6},
      {"/PLEDIT.TXT", 200, "image/png", 6}, {"/main%2Ebmp", 404, "image/png", 0},
      {"/", 404, "image/png", 0},           {"/.txt", 404, "text/plain; charset=utf-8", 0},
  };
  for (const auto& c : cases) {
    auto r = serve(serve_skin, app, c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", c.type}, {"Access-Control-Allow-Origin", "*"}}))
        << c.path;
    EXPECT_EQ(r.body.size(), c.size) << c.path;
  }
  // Visualizer files are not the skin store's.
  EXPECT_EQ(serve(serve_visualizer, app, "/x/index.html").status, 404);
}

TEST_F(Schemes, WithoutTheLookUpsEverythingIs404) {
  // Nothing has been managed in this app. Art and skin answers still carry their headers with the
  // 404, while a visualizer miss has none.
  EXPECT_EQ(serve(serve_art, app, "/0123456789abcdef").headers,
            (Headers{{"Content-Type", "image/jpeg"}}));
  auto skin = serve(serve_skin, app, "/main");
  EXPECT_EQ(skin.status, 404);
  EXPECT_EQ(skin.headers,
            (Headers{{"Content-Type", "image/png"}, {"Access-Control-Allow-Origin", "*"}}));
  auto vis = serve(serve_visualizer, app, "/tolvik/index.html");
  EXPECT_EQ(vis.status, 404);
  EXPECT_TRUE(vis.headers.empty());
  EXPECT_TRUE(vis.body.empty());
}

TEST_F(Schemes, SkinTypeFollowsThePathAsWritten) {
  // Handed over as the base type ResourceLookups, not as FakeLookups.
  app.states().manage<ResourceLookups>(lookups);
  lookups->skin = {{"/pledit.txt", "[Text]"},
                   {"/PLEDIT.TXT", "[Text]"},
                   {"/main", "png"},
                   {"/.txt", "t"},
                   {"/a.TXT", "u"}};
  // Only a path ending in lower-case .txt is text; the rest is image/png. The rule holds for
  // misses too, as /gone.txt shows.
  const std::tuple<const char*, int, const char*> table[] = {
      {"/pledit.txt", 200, "text/plain; charset=utf-8"},
      {"/PLEDIT.TXT", 200, "image/png"},
      {"/main", 200, "image/png"},
      {"/.txt", 200, "text/plain; charset=utf-8"},
      {"/a.TXT", 200, "image/png"},
      {"/gone.txt", 404, "text/plain; charset=utf-8"},
      {"/main%2Ebmp", 404, "image/png"},
  };
  for (auto [path, status, type] : table) {
    auto r = serve(serve_skin, app, path);
    EXPECT_EQ(r.status, status) << path;
    EXPECT_EQ(r.headers, (Headers{{"Content-Type", type}, {"Access-Control-Allow-Origin", "*"}}))
        << path;
    // The map is indexed only for status 200, because operator[] would add an empty entry for a
    // path that is not there.
    EXPECT_EQ(text(r), status == 200 ? lookups->skin[path] : "") << path;
  }
  // Skin paths reach the look-up undecoded.
  EXPECT_EQ(lookups->asked.back(), "/main%2Ebmp");
}

TEST_F(Schemes, VisualizerFilesCarryTheirPolicyInOrder) {
  app.states().manage<ResourceLookups>(lookups);
  auto page = dir.write("tolvik/index.html", "<p>hi</p>");
  lookups->vis["/tolvik/index.html"] = {page, "text/html; charset=utf-8"};
  // The look-up knows this file and the next entry, but one does not exist on disk and the other
  // is a folder, so reading them has to fail.
  lookups->vis["/tolvik/a b.js"] = {dir.path() / "tolvik/missing.js", "text/javascript"};
  lookups->vis["/tolvik/dir.css"] = {dir.path() / "tolvik", "text/css; charset=utf-8"};

  auto r = serve(serve_visualizer, app, "/tolvik/index.html");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(text(r), "<p>hi</p>");
  // Headers are compared as a list, so their order counts as well as their values.
  EXPECT_EQ(r.headers, (Headers{{"Content-Type", "text/html; charset=utf-8"},
                                {"Content-Security-Policy", VIS_CONTENT_SECURITY_POLICY},
                                {"Access-Control-Allow-Origin", "*"},
                                {"Cache-Control", "no-store"}}));
  // Fixes the length of the policy, so adding or dropping even one character fails here and the
  // number has to be changed along with it.
  EXPECT_EQ(std::strlen(VIS_CONTENT_SECURITY_POLICY), 322u);

  // Two paths that are looked up but cannot be read and one that is unknown all give the same bare
  // 404.
  for (const char* path : {"/tolvik/a%20b.js", "/tolvik/dir.css", "/other/index.html"}) {
    auto miss = serve(serve_visualizer, app, path);
    EXPECT_EQ(miss.status, 404) << path;
    EXPECT_TRUE(miss.headers.empty()) << path;
    EXPECT_TRUE(miss.body.empty()) << path;
  }
  // Visualizer paths reach the look-up decoded.
  EXPECT_EQ(lookups->asked[1], "/tolvik/a b.js");
}

}  // namespace
}  // namespace vd::lib
