/*
 * Orders strings by turning each into tokens and comparing the lists pairwise. A digit run becomes
 * one token keyed by its value, and any other character becomes a token with a shared top key and
 * its own text. The first difference decides, then the shorter list, then the raw bytes.
 */
#include "util/natural.h"

#include <unicode/utf8.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "util/text.h"

namespace vd {
namespace {

// As the largest key it sorts numbers before other characters.
constexpr std::uint64_t CHAR_KEY = std::numeric_limits<std::uint64_t>::max();

struct Token {
  std::uint64_t key = 0;
  std::string_view text;  // into the lower-cased string; empty for numbers
};

std::vector<Token> tokenize(const std::string& lower) {
  std::vector<Token> out;
  const auto* p = reinterpret_cast<const uint8_t*>(lower.data());
  int32_t len = static_cast<int32_t>(lower.size());
  int32_t i = 0;
  while (i < len) {
    if (p[i] >= '0' && p[i] <= '9') {
      std::uint64_t v = 0;
      while (i < len && p[i] >= '0' && p[i] <= '9') {
        std::uint64_t d = p[i] - '0';
        // Saturates instead of wrapping. A run that reaches the maximum shares CHAR_KEY but has
        // empty text, so it still sorts before a character.
        v = v > (CHAR_KEY - d) / 10 ? CHAR_KEY : v * 10 + d;
        ++i;
      }
      out.push_back({v, {}});
      continue;
    }
    int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(p, i, len, c);
    out.push_back({CHAR_KEY, std::string_view(lower).substr(start, i - start)});
  }
  return out;
}

int sign(int v) { return (v > 0) - (v < 0); }

}  // namespace

int natural_compare(std::string_view a, std::string_view b) {
  std::string la = text::to_lower(a), lb = text::to_lower(b);
  auto ta = tokenize(la), tb = tokenize(lb);
  std::size_t n = std::min(ta.size(), tb.size());
  for (std::size_t i = 0; i < n; ++i) {
    // For "a2" and "a10" the first tokens match, then 2 < 10 gives -1.
    if (ta[i].key != tb[i].key) return ta[i].key < tb[i].key ? -1 : 1;
    int c = ta[i].text.compare(tb[i].text);
    if (c != 0) return sign(c);
  }
  if (ta.size() != tb.size()) return ta.size() < tb.size() ? -1 : 1;
  // "a01" and "a1" give equal tokens, so the original bytes decide and "a01" comes first.
  return sign(a.compare(b));
}

bool natural_less(std::string_view path_a, std::string_view path_b) {
  return natural_compare(text::lossy_utf8(path_a), text::lossy_utf8(path_b)) < 0;
}

}  // namespace vd
