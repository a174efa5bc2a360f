#include <gtest/gtest.h>

#include <fstream>

#include "shell/assets.h"
#include "shell/helpers.h"
#include "shell/scheme.h"
#include "support/temp_dir.h"

namespace vd::shell {
namespace {

TEST(PercentDecode, Table) {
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
  EXPECT_EQ(valid_utf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(valid_utf8(std::string_view("a\0b", 3)), std::string("a\0b", 3));
}

struct Recorder final : Launcher {
  std::vector<std::string> shown, opened;
  Status show_item(const std::string& p) override {
    shown.push_back(p);
    return {};
  }
  Status open_uri(const std::string& u) override {
    opened.push_back(u);
    return {};
  }
};

TEST(Launch, OpensOnlyWebAddressesAndRevealsOnlyWhatExists) {
  auto rec = std::make_shared<Recorder>();
  set_launcher(rec);
  for (const char* bad : {"HTTPS://x", "ftp://x", "file:///etc", "", "http:/x"}) {
    auto r = open_web_address(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), ONLY_WEB_TEXT);
  }
  EXPECT_TRUE(open_web_address("http://"));
  EXPECT_TRUE(open_web_address("https://example.invalid/a b"));
  EXPECT_EQ(rec->opened, (std::vector<std::string>{"http://", "https://example.invalid/a b"}));

  test::TempDir dir;
  std::string folder = dir.path().string();
  std::string file = dir.write("with space.mp3", "x").string();
  EXPECT_TRUE(reveal_in_explorer(file));
  EXPECT_TRUE(reveal_in_explorer(folder));
  auto gone = reveal_in_explorer(folder + "/gone.mp3");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), NOT_THERE_TEXT);
  EXPECT_EQ(rec->shown, (std::vector<std::string>{file, folder}));
  set_launcher(nullptr);
}

TEST(SchemeResponder, AnswersOnceAnd404WhenDropped) {
  std::vector<int> answers;
  {
    SchemeResponder r([&](SchemeResponse s) { answers.push_back(s.status); });
    SchemeResponder copy = r;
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
