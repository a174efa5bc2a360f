/*
 * Pins the order that natural_compare and natural_less give to text with numbers, mixed case and
 * invalid UTF-8, first pair by pair and then through a sort.
 */
#include "util/natural.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vd {
namespace {

// Reduces a result to -1, 0 or 1, so the table fixes the direction of a comparison and not its
// size.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(Natural, CompareTable) {
  struct Case {
    std::string a, b;
    int expected;
  } cases[] = {
      {"track2", "track10", -1},
      {"Track 2", "track 2", -1},  // equal tokens; capital first by bytes
      {"1", "a", -1},              // numbers before characters
      {"01", "1", -1},             // equal by value, then bytes
      {"apple", "Banana", -1},
      {"Apple", "apple", -1},
      {"abc", "abc", 0},
      {"a", "ab", -1},
      {"x99999999999999999999999", "x18446744073709551615", 1},  // saturates, then bytes
      {"\xC3\x84pfel", "\xC3\xA4pfel", -1},                      // full Unicode case folding
      {"b", "\xC3\xA4", -1},
      {"", "", 0},
      {"", "a", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign(natural_compare(c.a, c.b)), c.expected) << c.a << " vs " << c.b;
    // Swapping the arguments must flip the sign, since a sort needs both directions to agree;
    // equal texts stay at 0.
    EXPECT_EQ(sign(natural_compare(c.b, c.a)), -c.expected) << c.b << " vs " << c.a;
  }
}

TEST(Natural, SortsPathsAsAListenerExpects) {
  std::vector<std::string> paths = {"/m/10 b.mp3", "/m/2 a.mp3", "/m/B.mp3", "/m/a.mp3",
                                    "/m/\xFF.mp3"};
  std::stable_sort(paths.begin(), paths.end(),
                   [](const std::string& a, const std::string& b) { return natural_less(a, b); });
  // 2 precedes 10 by value although the byte 1 is smaller than 2. Case is folded, so a comes
  // before B, and the invalid byte goes last.
  EXPECT_EQ(paths, (std::vector<std::string>{"/m/2 a.mp3", "/m/10 b.mp3", "/m/a.mp3", "/m/B.mp3",
                                             "/m/\xFF.mp3"}));
}

}  // namespace
}  // namespace vd
