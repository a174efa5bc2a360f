/*
 * Pins down how stations, categories, servers and string lists are read from JSON and how records
 * are written back. Readers return either the record or an error, and they are strict: a wrong
 * type, a repeated key or a number out of range refuses the input, and one bad entry refuses a
 * whole list. Records may come as objects or as arrays in field order. The round-trip tests feed
 * the writer's output back to the reader and compare whole records.
 */
#include "durav/station.h"

#include <gtest/gtest.h>

namespace vd::durav {
namespace {

// Keys missing from the input keep empty texts and zeros, and the writer still puts out all
// fifteen keys in a fixed order.
TEST(StationRecord, ReadsObjectFormWithDefaultsAndWritesAllKeys) {
  auto s = station_from_text(R"({"name":"Jazz","url":"http://a/b"})");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->name, "Jazz");
  EXPECT_EQ(s->url, "http://a/b");
  EXPECT_EQ(s->bitrate, 0u);
  EXPECT_EQ(station_to_json(*s),
            R"({"stationuuid":"","name":"Jazz","url":"http://a/b","url_resolved":"","homepage":"",)"
            R"("favicon":"","tags":"","country":"","countrycode":"","language":"","codec":"",)"
            R"("bitrate":0,"hls":0,"votes":0,"clickcount":0})");
}

// The name nested under y must be skipped with its parent; counted at the top level, it would
// clash with the real name.
TEST(StationRecord, SkipsUnknownKeys) {
  auto s = station_from_text(
      R"({"x":null,"y":{"a":[1,{"name":1}]},"changeuuid":"c","name":"N","z":3.5,"w":[]})");
  ASSERT_TRUE(s.ok()) << s.error();
  EXPECT_EQ(s->name, "N");
}

struct TextCase {
  const char* text;
  bool ok;
};

class StationTextCases : public testing::TestWithParam<TextCase> {};

TEST_P(StationTextCases, AcceptsOrRefuses) {
  auto r = station_from_text(GetParam().text);
  EXPECT_EQ(r.ok(), GetParam().ok) << GetParam().text << " -> " << (r.ok() ? "" : r.error());
}

// Integers must be written as such, so 1e2 is refused although it equals 100. The upper limit of
// bitrate is tested from both sides: 4294967295 passes and 4294967296 does not. The long array has
// sixteen elements, one more than there are fields. Text after the value is refused, while blanks
// around it are not.
INSTANTIATE_TEST_SUITE_P(
    Table, StationTextCases,
    testing::Values(
        TextCase{R"({"bitrate":"128"})", false}, TextCase{R"({"bitrate":128.0})", false},
        TextCase{R"({"bitrate":1e2})", false}, TextCase{R"({"bitrate":-1})", false},
        TextCase{R"({"bitrate":4294967296})", false}, TextCase{R"({"bitrate":4294967295})", true},
        TextCase{R"({"bitrate":null})", false}, TextCase{R"({"hls":true})", false},
        TextCase{R"({"hls":2})", true}, TextCase{R"({"hls":256})", false},
        TextCase{R"({"votes":-3})", true}, TextCase{R"({"votes":-9223372036854775808})", true},
        TextCase{R"({"clickcount":9223372036854775808})", false},
        TextCase{R"({"name":null})", false}, TextCase{R"({"name":5})", false},
        TextCase{R"({"name":"a","name":"b"})", false}, TextCase{R"(["u","n"])", true},
        TextCase{R"([])", true},
        TextCase{R"(["1","2","3","4","5","6","7","8","9","10","11",0,0,0,0,0])", false},
        TextCase{R"("{\"name\":\"a\"}")", false}, TextCase{"null", false}, TextCase{"true", false},
        TextCase{"5", false}, TextCase{"{\"name\":\"a\"} x", false},
        TextCase{"{\"name\":\"a\"}{}", false}, TextCase{"\r\n\t {\"name\":\"a\"}\n\n", true},
        TextCase{"{\"name\":", false}, TextCase{"", false}));

TEST(StationRecord, NumbersRoundTrip) {
  auto s = station_from_text(R"({"hls":2,"votes":-3,"bitrate":4294967295,"clickcount":7})");
  ASSERT_TRUE(s.ok()) << s.error();
  auto back = station_from_text(station_to_json(*s));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, *s);
  // hls keeps its number 2 and is not folded into 0 or 1.
  EXPECT_NE(station_to_json(*s).find(R"("hls":2,"votes":-3,)"), std::string::npos);
}

TEST(StationRecord, ArrayFormTakesDeclarationOrder) {
  auto s = station_from_text(R"(["id","Name"])");
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s->stationuuid, "id");
  EXPECT_EQ(s->name, "Name");
  EXPECT_EQ(s->url, "");
  // Eleven texts, a to k, then bitrate 1, hls 2, votes -3 and clickcount 4.
  auto full = station_from_text(R"(["a","b","c","d","e","f","g","h","i","j","k",1,2,-3,4])");
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(full->codec, "k");
  EXPECT_EQ(full->clickcount, 4);
}

TEST(StationRecord, EscapedTextsRoundTrip) {
  Station s;
  s.name = "say \"hi\"\nnow\\ \x01";
  s.tags = "caf\xc3\xa9";
  auto text = station_to_json(s);
  EXPECT_NE(text.find(R"(say \"hi\"\nnow\\ \u0001)"), std::string::npos);
  auto back = station_from_text(text);
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, s);
  // The same station also has to survive the way through a JSON value instead of text.
  auto value = station_from_value(json::parse(dump(station_to_value(s))));
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, s);
}

TEST(StationRecord, ValueReaderRefusesStringsAndNull) {
  // A string that holds JSON is not parsed a second time.
  EXPECT_FALSE(station_from_value(json("{\"name\":\"a\"}")).ok());
  EXPECT_FALSE(station_from_value(json(nullptr)).ok());
  EXPECT_FALSE(station_from_value(json(3)).ok());
  EXPECT_TRUE(station_from_value(json::array({"u"})).ok());
}

TEST(StationList, OneBadStationFailsTheWholeList) {
  std::string text = "[";
  for (int i = 0; i < 200; ++i) {
    if (i) text += ',';
    // The conditional binds tighter than +=, so each turn adds one whole entry, the bad one at
    // index 150.
    text += i == 150 ? R"({"name":"x","bitrate":128.5})" : R"({"name":"x","bitrate":128})";
  }
  text += "]";
  EXPECT_FALSE(read_station_list(text).ok());
  // 128.5 occurs once, so this mends just the bad entry and the other 199 stay as they were.
  text.replace(text.find("128.5"), 5, "64");
  auto ok = read_station_list(text);
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->size(), 200u);
  EXPECT_FALSE(read_station_list(R"({"name":"x"})").ok());
  EXPECT_FALSE(read_station_list(R"([{"name":"x","name":"y"}])").ok());
  EXPECT_TRUE(read_station_list("[]")->empty());
  EXPECT_FALSE(read_station_values(json::array({json::object(), json("x")})).ok());
}

TEST(CategoryRecord, ReadsCodeFromEitherKey) {
  auto list = read_category_list(
      R"([{"name":"Germany","iso_3166_1":"DE","stationcount":3000},{"name":"rock"},["jazz",7,"x"]])");
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(category_to_json((*list)[0]), R"({"name":"Germany","stationcount":3000,"code":"DE"})");
  EXPECT_EQ(category_to_json((*list)[1]), R"({"name":"rock","stationcount":0,"code":""})");
  EXPECT_EQ((*list)[2], (Category{"jazz", 7, "x"}));
  EXPECT_FALSE(read_category_list(R"([{"stationcount":3}])").ok());
  // Both keys fill the same field, so giving both counts as a duplicate.
  EXPECT_FALSE(read_category_list(R"([{"name":"a","code":"A","iso_3166_1":"B"}])").ok());
  EXPECT_FALSE(read_category_list(R"([["a",1,"b","c"]])").ok());
  EXPECT_FALSE(read_category_list(R"([{"name":"a","stationcount":-1}])").ok());
}

TEST(ServerRecord, ReadsNameOnly) {
  auto list = read_server_list(R"([{"name":"a.example","ip":"1.2.3.4"},["b.example"]])");
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].name, "a.example");
  EXPECT_TRUE(read_server_list("[]")->empty());
  // A server has one field, so a second array element is too many.
  EXPECT_FALSE(read_server_list(R"([["a","b"]])").ok());
  EXPECT_FALSE(read_server_list(R"([{"ip":"1"}])").ok());
}

TEST(StringList, AllElementsMustBeStrings) {
  auto ok = read_string_list(" [\"https://a\", \"https://b\"]\n");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->size(), 2u);
  EXPECT_FALSE(read_string_list(R"(["https://a",5])").ok());
  EXPECT_FALSE(read_string_list(R"({})").ok());
}

}  // namespace
}  // namespace vd::durav
