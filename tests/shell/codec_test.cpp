/*
 * Pins the exact texts that cross between the page and the shell. Commands come in as JSON, with
 * args or with a base64 payload, and are either parsed or refused with one fixed error. Replies,
 * events and answer scripts go out as JSON or as JavaScript calls, and are compared character by
 * character because the page has to parse them.
 */
#include <gtest/gtest.h>

#include "shell/base64.h"
#include "shell/bridge.h"

namespace vd::shell {
namespace {

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Base64, RoundTripsAndRejectsNonCanonicalText) {
  const std::pair<std::string_view, std::string_view> table[] = {
      {"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
      {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xff\xfe\x01", "//4B"}};
  for (auto [plain, coded] : table) {
    auto raw = bytes(plain);
    EXPECT_EQ(base64_encode(raw), coded);
    EXPECT_EQ(base64_decode(coded), raw) << coded;
  }
  // Decoding is strict: "Zh==" would also give "f", but its last four bits are 0001 instead of
  // zero, so it is refused.
  for (std::string_view bad : {"Zg=", "Zh==", "Z===", "Zm9v!A==", "=Zm9"})
    EXPECT_FALSE(base64_decode(bad)) << bad;
}

TEST(Bridge, ParsesBothMessageShapes) {
  auto call = parse_invoke(R"({"id":7,"name":"get_setting","args":{"key":"k"}})");
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->name, "get_setting");
  EXPECT_EQ(call->args, json({{"key", "k"}}));
  EXPECT_FALSE(call->bytes_payload);

  auto raw = parse_invoke(R"({"id":1,"name":"x","bytes":"AAE="})");
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->bytes_payload);
  EXPECT_EQ(raw->body, (std::vector<std::uint8_t>{0, 1}));

  // A message without args parses to an empty object, so a handler can look up keys without a null
  // check.
  auto bare = parse_invoke(R"({"id":2,"name":"pending_link"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, json::object());
  // Any JSON in args reaches the dispatcher as it is.
  auto odd = parse_invoke(R"({"id":3,"name":"x","args":[1]})");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->args, json::array({1}));
}

TEST(Bridge, RefusesMalformedMessages) {
  for (std::string_view bad :
       {"", "[]", "{", R"({"name":"x"})", R"({"id":-1,"name":"x"})", R"({"id":1.5,"name":"x"})",
        R"({"id":1,"name":5})", R"({"id":1,"name":"x","bytes":"@@"})",
        R"({"id":1,"name":"x","bytes":3})"}) {
    auto r = parse_invoke(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(), "malformed command message");
  }
}

TEST(Bridge, ReplyAndEventTexts) {
  // The reply keeps insertion order, "b" before "a", which a sorting JSON type would turn round.
  EXPECT_EQ(reply_text(4, commands::Reply::ok(ojson{{"b", 1}, {"a", 2}})),
            R"({"id":4,"ok":{"b":1,"a":2}})");
  EXPECT_EQ(reply_text(5, commands::Reply::ok()), R"({"id":5,"ok":null})");
  EXPECT_EQ(reply_text(6, commands::Reply::fail("Command Play not found")),
            R"({"id":6,"error":"Command Play not found"})");
  EXPECT_EQ(reply_text(7, commands::Reply::raw({1, 2, 3})), R"({"id":7,"bytes":"AQID"})");
  // An answer already written as text reads as the same value would.
  const ojson rows = ojson::parse(R"([{"b":1.5,"a":"xé"},{"b":-0.0,"a":null}])");
  EXPECT_EQ(reply_text(8, commands::Reply::json_text(dump(rows))),
            reply_text(8, commands::Reply::ok(rows)));
  // The reply is const and used again after reply_text, so writing it out must leave its text
  // whole.
  const auto kept = commands::Reply::json_text(dump(rows));
  EXPECT_EQ(reply_text(8, kept), reply_text(8, commands::Reply::ok(rows)));
  EXPECT_EQ(kept.text, dump(rows));
  // Bad UTF-8 in a payload must not make the text unusable.
  std::string script = event_script("library", ojson{{"t", "a\xff"}});
  EXPECT_EQ(script, R"(window.__dorvEvent("{\"event\":\"library\",\"payload\":{\"t\":\"a)"
                    "\xEF\xBF\xBD"
                    R"(\"}}"))");
}

TEST(Bridge, PageAnswerScriptsAreAsciiJsonCalls) {
  using commands::Reply;
  // Non-ASCII text is written as UTF-16 escapes, so U+1F3B5 becomes the pair d83c, dfb5. The
  // optional last argument adds the "parts" count.
  const std::pair<std::string, std::string> CASES[] = {
      {answer_script(reply_text(5, Reply::json_text("[\"\xc3\xa9\",1.5]"))),
       R"(__dorvAnswer({"id":5,"ok":["\u00e9",1.5]}))"},
      {answer_script(reply_text(5, Reply::json_text("[\"\xf0\x9f\x8e\xb5\"]")), 3),
       R"(__dorvAnswer({"id":5,"parts":3,"ok":["\ud83c\udfb5"]}))"},
      {answer_script(reply_text(6, Reply::fail("gone \xe6\x9d\xb1")), 2),
       R"(__dorvAnswer({"id":6,"parts":2,"error":"gone \u6771"}))"},
      {part_script(7, "[1,\"\xe2\x80\xa8\"]"), R"(__dorvAnswer({"id":7,"part":[1,"\u2028"]}))"},
  };
  for (const auto& [script, want] : CASES) EXPECT_EQ(script, want);
}

TEST(Bridge, ScriptCarriesTheLabelAsALiteral) {
  // A quote in the label must be escaped, or it would end the literal early.
  std::string script = bridge_script("ma\"in");
  EXPECT_NE(script.find(R"(const label = "ma\"in";)"), std::string::npos);
  EXPECT_NE(script.find("dorv:invoke"), std::string::npos);
}

}  // namespace
}  // namespace vd::shell
