/*
 * Fixes the edge cases of the text helpers: repair of invalid UTF-8, trimming, case mapping,
 * cutting to a byte limit and splitting file names, with multi-byte characters written as escaped
 * bytes so that the expected lengths can be counted.
 */
#include "util/text.h"

#include <gtest/gtest.h>

namespace vd::text {
namespace {

TEST(Text, LossyUtf8ReplacesEachInvalidSequence) {
  // A surrogate's three bytes are each replaced on their own, giving three U+FFFD. The last case
  // passes its length, because a plain literal would end at the zero byte.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xC3", "\xEF\xBF\xBD"},                                  // truncated sequence
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << c.in;
    EXPECT_TRUE(is_valid_utf8(lossy_utf8(c.in)));
  }
  // C3 announces a two-byte character, but the bracket is no continuation byte.
  EXPECT_FALSE(is_valid_utf8("\xC3("));
}

TEST(Text, TrimUsesUnicodeWhiteSpace) {
  EXPECT_EQ(trim("  Song \t\n"), "Song");
  EXPECT_EQ(trim("\xE2\x80\x83"
                 "Em\xC2\xA0"),
            "Em");                      // em space, no-break space
  EXPECT_EQ(trim("\xE3\x80\x80"), "");  // ideographic space only
  EXPECT_EQ(trim("a b"), "a b");
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not White_Space
}

TEST(Text, CaseMappingIsFullAndLocaleFree) {
  EXPECT_EQ(to_lower("ABC \xC3\x84"), "abc \xC3\xA4");
  EXPECT_EQ(to_lower("I"), "i");                 // root locale, not Turkish dotless i
  EXPECT_EQ(to_lower("\xC4\xB0"), "i\xCC\x87");  // İ lowers to two characters
  EXPECT_EQ(to_upper("stra\xC3\x9F"
                     "e"),
            "STRASSE");
}

TEST(Text, Utf8PrefixNeverSplitsACharacter) {
  EXPECT_EQ(utf8_prefix("abc", 5), "abc");
  // The limit counts bytes. The text has 4, two letters and a two-byte character, so a limit of 3
  // falls inside that character and drops it whole.
  EXPECT_EQ(utf8_prefix("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(utf8_prefix("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(utf8_prefix("\xE2\x82\xAC\xE2\x82\xAC", 5), "\xE2\x82\xAC");
}

TEST(Text, FileNameAndStem) {
  // Only the last extension is removed, so song.live.mp3 keeps song.live. A name that merely
  // starts with a dot is its own stem, and a path ending in a slash or in two dots has neither
  // name nor stem.
  struct Case {
    const char* path;
    const char* name;
    const char* stem;
  } cases[] = {
      {"/m/Artist - Title.mp3", "Artist - Title.mp3", "Artist - Title"},
      {"song.live.mp3", "song.live.mp3", "song.live"},
      {"/m/.mp3", ".mp3", ".mp3"},
      {"/m/noext", "noext", "noext"},
      {"/m/dir/", "", ""},
      {"", "", ""},
      {"/m/..", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
  }
}

}  // namespace
}  // namespace vd::text
