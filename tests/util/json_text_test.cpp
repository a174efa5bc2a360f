#include "util/json_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/json.h"

namespace vd {
namespace {

// Strings whose quoted form must be what dump writes, valid and invalid UTF-8 alike.
const std::string STRINGS[] = {
    "", "plain", "quote \" and backslash \\ and slash /", "\b\t\n\f\r",
    std::string("\x00\x01\x1f\x7f", 4), "ünïcödé — 日本語 🎵", "\xef\xbf\xbd",
    "\xf4\x8f\xbf\xbf",  // U+10FFFF
    "a\xff"
    "b",                 // stray byte
    "\xc0\xaf",          // overlong
    "\xe0\x80\xaf",      // overlong, three bytes
    "\xed\xa0\x80",      // surrogate
    "\xf4\x90\x80\x80",  // above U+10FFFF
    "cut \xe6\x97",      // sequence cut short at the end
    "\xe6\x97"
    "x",  // cut short before an ASCII byte
    "\x80\x80 lone continuations",
    // Longer than the scanner's step: what needs a look falls on each side of a step's end.
    std::string(15, 'a') + "\"" + std::string(16, 'b') + "\\c",
    std::string(16, 'a') + "\x01" + std::string(15, 'b') + "\xc3\xa9",
    std::string(17, 'a') + "\x7f" + std::string(14, 'b') + "\xe6\x97",
    std::string(31, 'a') + "\xff", "seven..\"eight...\\nine.....\x1f",
    "sixteen plain bytes then \x7f del and a tab\tat the end",
    "1234567\xc3\xa9 a sequence across the step, then \xe6\x97\xa5\xe6\x9c\xac",
    "12345678901234\xff stray byte after two words",
    "123456789012345\xe6\x97",  // cut short at the very end of a long string
};

const double REALS[] = {0.0,
                        -0.0,
                        1.5,
                        3.0,
                        0.1,
                        -273.15,
                        1e20,
                        1e-7,
                        123456789012345680.0,
                        1.7976931348623157e308,
                        5e-324,
                        std::numeric_limits<double>::quiet_NaN(),
                        std::numeric_limits<double>::infinity(),
                        -std::numeric_limits<double>::infinity()};

TEST(JsonText, ScalarsReadAsDumpWritesThem) {
  for (const auto& s : STRINGS) {
    std::string out;
    JsonText(out).str(s);
    EXPECT_EQ(out, dump(ojson(s))) << testing::PrintToString(s);
  }
  for (double d : REALS) {
    std::string out;
    JsonText(out).real(d);
    EXPECT_EQ(out, dump(double_json(d))) << d;
  }
  for (std::int64_t v :
       {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::int64_t>::max()}) {
    std::string out;
    JsonText(out).num(v);
    EXPECT_EQ(out, dump(ojson(v)));
  }
  std::string out;
  JsonText(out).num(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(out, dump(ojson(std::numeric_limits<std::uint64_t>::max())));
}

TEST(JsonText, NestedValuesPlaceEveryComma) {
  ojson tree = ojson::array();
  std::string out;
  JsonText w(out);
  w.begin_array();
  for (std::size_t i = 0; i < std::size(STRINGS); ++i) {
    ojson row = ojson::object();
    row["s"] = STRINGS[i];
    row["n"] = static_cast<std::int64_t>(i) - 3;
    row["d"] = double_json(REALS[i % std::size(REALS)]);
    row["none"] = nullptr;
    row["on"] = i % 2 == 0;
    row["empty"] = ojson::array();
    row["list"] = ojson::array({ojson::object(), 1u, "x"});
    tree.push_back(row);
    w.begin_object();
    w.key("s").str(STRINGS[i]);
    w.key("n").num(static_cast<std::int64_t>(i) - 3);
    w.key("d").real(REALS[i % std::size(REALS)]);
    w.key("none").null();
    w.key("on").boolean(i % 2 == 0);
    w.key("empty").begin_array().end_array();
    w.key("list").begin_array().begin_object().end_object().num(1u).str("x").end_array();
    w.end_object();
  }
  w.end_array();
  EXPECT_EQ(out, dump(tree));
  // The same text in ASCII alone is what dump writes with ensure_ascii, and holds the same values.
  std::string ascii = "f(";
  append_ascii(ascii, out);
  const std::string dumped = tree.dump(-1, ' ', true, ojson::error_handler_t::replace);
  EXPECT_EQ(ascii, "f(" + dumped);
  EXPECT_EQ(ojson::parse(ascii.substr(2)), ojson::parse(out));
  EXPECT_TRUE(
      std::all_of(ascii.begin(), ascii.end(), [](char c) { return c >= 0x20 && c < 0x7f; }));
  EXPECT_EQ(json_array_text(std::vector<int>{}, [](JsonText& t, int v) { t.num(v); }), "[]");
  EXPECT_EQ(json_array_text(std::vector<int>{1, 2}, [](JsonText& t, int v) { t.num(v); }), "[1,2]");
}

TEST(JsonText, AsciiFormEscapesEachCharacter) {
  const std::pair<std::string, std::string> CASES[] = {
      {R"(["plain",1.5,{"k":null}])", R"(["plain",1.5,{"k":null}])"},
      {"\"\xc3\xa9\x7f\"", R"("\u00e9\u007f")"},
      {"\"\xe6\x97\xa5\xef\xbf\xbd\xe2\x80\xa8\"", R"("\u65e5\ufffd\u2028")"},
      {"\"\xf0\x9f\x8e\xb5\xf4\x8f\xbf\xbf\"", R"("\ud83c\udfb5\udbff\udfff")"},
      // Past a scanner step, and bytes that start no sequence.
      {std::string(20, 'a') + "\xc3\xa9" + std::string(20, 'b'),
       std::string(20, 'a') + "\\u00e9" + std::string(20, 'b')},
      {"\xff\xe6\x97", R"(\ufffd\ufffd\ufffd)"},
  };
  for (const auto& [text, want] : CASES) {
    std::string out = "x";
    append_ascii(out, text);
    EXPECT_EQ(out, "x" + want) << testing::PrintToString(text);
  }
}

TEST(JsonText, ArrayPartsHoldTheWholeArrayInOrder) {
  ojson whole = ojson::array();
  for (int i = 0; i < 40; ++i)
    whole.push_back(ojson{{"n", i}, {"s", STRINGS[i % std::size(STRINGS)]}});
  const std::string text = dump(whole);
  for (std::size_t part_bytes : {std::size_t{1}, std::size_t{100}, std::size_t{700}, text.size()}) {
    std::vector<std::string> parts;
    JsonArrayParts rows([&](std::string part) { parts.push_back(std::move(part)); }, part_bytes);
    for (const auto& row : whole) {
      JsonText& w = rows.next();
      w.begin_object().key("n").num(row["n"].get<int>()).key("s").str(row["s"].get<std::string>());
      w.end_object();
    }
    parts.push_back(rows.finish());
    EXPECT_EQ(rows.parts_sent(), parts.size() - 1);
    ojson joined = ojson::array();
    for (const auto& part : parts) {
      ojson a = ojson::parse(part);
      ASSERT_TRUE(a.is_array()) << part;
      // Only the last part may be empty, and only when the array is.
      if (&part != &parts.back()) {
        EXPECT_FALSE(a.empty());
      }
      for (auto& v : a) joined.push_back(v);
    }
    EXPECT_EQ(joined, ojson::parse(text)) << part_bytes;
    if (part_bytes == 1) {
      EXPECT_EQ(parts.size(), whole.size());
    }
    if (part_bytes == text.size()) {  // shorter than a part: the array's own text, whole
      EXPECT_EQ(parts, std::vector<std::string>{text});
    }
  }
  // Nothing to send to: one part, also when empty.
  JsonArrayParts none;
  none.next().num(1);
  none.next().num(2);
  EXPECT_EQ(none.finish(), "[1,2]");
  EXPECT_EQ(JsonArrayParts([](std::string) { FAIL(); }, 1).finish(), "[]");
}

}  // namespace
}  // namespace vd
