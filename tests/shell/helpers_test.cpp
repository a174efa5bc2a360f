/*
 * Covers the helpers between page requests and the system: text decoding, opening links, revealing
 * files, scheme answers and the embedded assets. The launch tests put a recording launcher in
 * place of the real one, so they compare the URIs it would get and start no program. The rest call
 * the helpers directly and check malformed input as well as good.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "shell/assets.h"
#include "shell/helpers.h"
#include "shell/scheme.h"
#include "support/temp_dir.h"

namespace vd::shell {
namespace {

TEST(PercentDecode, Table) {
  // Broken escapes stay as written, and "%+1" catches a number parser that accepts a sign. The
  // decoded bytes are then repaired as UTF-8, so the cut-off "%E2%82" gives one U+FFFD.
  const std::pair<std::string_view, std::string_view> table[] = {
      {"a%20b", "a b"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"a%G1b", "a%G1b"},
      {"%E2%82%AC", "\xE2\x82\xAC"},
      {"%e2%82%ac", "\xE2\x82\xAC"},
      {"%FF", "\xEF\xBF\xBD"},
      {"a+b", "a+b"},
      {"%+1", "%+1"},
      {"%2", "%2"},
      {"x%41%", "xA%"},
      {"%E2%82", "\xEF\xBF\xBD"},
  };
  for (auto [in, out] : table) EXPECT_EQ(percent_decode(in), out) << in;
}

TEST(ValidUtf8, ReplacesEachMaximalBadSubpart) {
  EXPECT_EQ(valid_utf8("a\xC3"), "a\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8("\xF0\x9F\x98"
                       "x"),
            "\xEF\xBF\xBDx");
  // ED cannot be followed by A0 in UTF-8, so these are three bad parts. F0 9F 98 above is a valid
  // start cut short and counts as one.
  EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

// Notes each URI before it fails, so a test also sees attempts that were turned down.
struct Recorder final : Launcher {
  std::vector<std::string> shown, opened;
  bool show_fails = false;
  Status show_items(const std::string& uri) override {
    shown.push_back(uri);
    if (show_fails) return fail("no file manager");
    return {};
  }
  Status open_uri(const std::string& uri) override {
    opened.push_back(uri);
    return {};
  }
};

struct LaunchTest : ::testing::Test {
  std::shared_ptr<Recorder> rec = std::make_shared<Recorder>();
  test::TempDir dir;
  void SetUp() override { set_launcher(rec); }
  // The launcher is global state, so it is reset before the next test.
  void TearDown() override { set_launcher(nullptr); }
};

TEST_F(LaunchTest, OpensOnlyWebAddresses) {
  for (const char* bad : {"HTTPS://x", "Http://x", "ftp://x", "file:///etc", "", "http:/x",
                          "-http://x", " https://x", "javascript:alert(1)"}) {
    auto r = open_web_address(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ONLY_WEB_TEXT);
  }
  EXPECT_TRUE(open_web_address("http://"));
  EXPECT_TRUE(open_web_address("https://example.invalid/a b"));
  EXPECT_EQ(rec->opened, (std::vector<std::string>{"http://", "https://example.invalid/a b"}));
}

// The launcher only ever receives file:// URIs: spaces, quotes, a leading "-" and bytes that
// are not UTF-8 are escaped and cannot read as options or split into arguments.
TEST_F(LaunchTest, RevealsWithEscapedFileUris) {
  std::string base = dir.path().string();
  std::string spaced = dir.write("with space \"q\".mp3", "x").string();
  dir.write("-rf", "x");
  std::string latin1 = dir.write("caf\xE9.mp3", "x").string();
  EXPECT_TRUE(reveal_in_explorer(spaced));
  EXPECT_TRUE(reveal_in_explorer(base));
  EXPECT_TRUE(reveal_in_explorer(base + "/"));
  EXPECT_TRUE(reveal_in_explorer(latin1));
  // A relative path is resolved against the current directory. That is process-wide, so it is put
  // back afterwards.
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  EXPECT_TRUE(reveal_in_explorer("-rf"));
  std::filesystem::current_path(cwd);
  auto uri = [&](std::string rest) { return "file://" + base + rest; };
  // A trailing slash is dropped, and the lone byte E9 is escaped as it is, without conversion to
  // UTF-8.
  EXPECT_EQ(rec->shown, (std::vector<std::string>{uri("/with%20space%20%22q%22.mp3"), uri(""),
                                                  uri(""), uri("/caf%E9.mp3"), uri("/-rf")}));
  EXPECT_TRUE(rec->opened.empty());
}

TEST_F(LaunchTest, RevealFallsBackToTheFolderAndChecksThePathFirst) {
  std::string file = dir.write("a.mp3", "x").string();
  rec->show_fails = true;
  EXPECT_TRUE(reveal_in_explorer(file));
  // When showing the item fails, its parent folder is opened and the call still succeeds.
  EXPECT_EQ(rec->opened, (std::vector<std::string>{"file://" + dir.path().string()}));

  rec->shown.clear();
  for (std::string gone : {dir.path().string() + "/gone.mp3", std::string(), file + "/x"}) {
    auto r = reveal_in_explorer(gone);
    ASSERT_FALSE(r) << gone;
    EXPECT_EQ(r.error(), NOT_THERE_TEXT);
  }
  EXPECT_TRUE(rec->shown.empty());
}

TEST(SchemeResponder, AnswersOnceAnd404WhenDropped) {
  std::vector<int> answers;
  {
    SchemeResponder r([&](SchemeResponse s) { answers.push_back(s.status); });
    SchemeResponder copy = r;
    // Copies share one answer: the 200 wins and the later 500 is ignored. A responder destroyed
    // unanswered sends 404 itself.
    copy.respond(SchemeResponse{200, {}, {}});
    r.respond(SchemeResponse{500, {}, {}});
  }
  {
    SchemeResponder dropped([&](SchemeResponse s) { answers.push_back(s.status); });
  }
  EXPECT_EQ(answers, (std::vector<int>{200, 404}));
}

TEST(Assets, ServesTheIndexAndNothingOutsideTheTable) {
  auto index = find_asset_for_request("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->mime, "text/html; charset=utf-8");
  EXPECT_FALSE(index->bytes.empty());
  EXPECT_TRUE(find_asset_for_request("/index.html"));
  EXPECT_FALSE(find_asset_for_request("/../index.html"));
  EXPECT_FALSE(find_asset_for_request("/missing.js"));
}

}  // namespace
}  // namespace vd::shell
