/*
 * Pins the nesting limit to the exact level, both for text read by parse_json and parse_ojson and
 * for values built in memory and measured by json_depth_within.
 */
#include "util/json.h"

#include <gtest/gtest.h>

#include <string>

namespace vd {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

TEST(Json, NestingLimitOnEveryRead) {
  // An object counts as a level just like an array, so one object around MAX_JSON_DEPTH - 1 arrays
  // still fits. Siblings do not add up: the last case is only as deep as its deeper element plus
  // the outer array.
  struct Case {
    std::string text;
    bool parsed;
  } cases[] = {
      {nested(MAX_JSON_DEPTH), true},
      {nested(MAX_JSON_DEPTH + 1), false},
      {nested(200'000), false},
      {"{\"a\": " + nested(MAX_JSON_DEPTH - 1) + "}", true},
      {"{\"a\": " + nested(MAX_JSON_DEPTH) + "}", false},
      // Brackets inside strings, escaped quotes among them, are not nesting.
      {"[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
      {"[" + nested(10) + "," + nested(MAX_JSON_DEPTH - 1) + "]", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_json(c.text).has_value(), c.parsed) << c.text.substr(0, 40);
    EXPECT_EQ(parse_ojson(c.text).has_value(), c.parsed) << c.text.substr(0, 40);
  }
  EXPECT_TRUE(parse_json(nested(MAX_JSON_DEPTH + 1), MAX_JSON_DEPTH + 1));
}

TEST(Json, NestingOfBuiltValues) {
  json v = 1;
  for (std::size_t i = 0; i < MAX_JSON_DEPTH; ++i) {
    json outer = json::object();
    // Moving keeps each turn from copying the whole chain built so far.
    outer["k"] = std::move(v);
    v = std::move(outer);
  }
  EXPECT_TRUE(json_depth_within(v));
  EXPECT_FALSE(json_depth_within(v, MAX_JSON_DEPTH - 1));
  // A scalar has depth 0, while an empty array already has depth 1.
  EXPECT_TRUE(json_depth_within(json("text"), 0));
  EXPECT_FALSE(json_depth_within(json::array(), 0));
}

}  // namespace
}  // namespace vd
