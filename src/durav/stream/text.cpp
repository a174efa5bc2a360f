/*
 * Cleans up and inspects text from stations. Validation and repair are passed on to the shared
 * util/text.h, while trimming and the letter search step through the bytes with a strict UTF-8
 * decoder of their own. The trimming functions return views into the caller's buffer, so that
 * buffer must outlive the result.
 */
#include "durav/stream/text.h"

#include <unicode/uchar.h>

#include "util/text.h"

namespace vd::durav::stream {
namespace {

// Length of the valid UTF-8 sequence at the start of s and its code point; 0 when invalid.
std::size_t decode_one(std::string_view s, char32_t& cp) {
  // Reads s[0] at once, so s must not be empty. The cast stops bytes from 0x80 up from turning
  // negative.
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  // 0xC0 and 0xC1 are left out because they could only begin overlong forms, and lead bytes above
  // 0xF4 because they would pass U+10FFFF.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() < len) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E3 80 80 goes from 0x3 to 0xC0 to 0x3000, the
    // ideographic space.
    cp = (cp << 6) | (b(i) & 0x3F);
  }
  // Refuses what the byte pattern alone lets through: overlong forms (E0 80 80 gives 0, below
  // 0x800), surrogates (ED A0 80) and values past the Unicode range (F4 90 80 80).
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// Length of the valid UTF-8 sequence ending at the end of s; 0 when none.
std::size_t decode_last(std::string_view s, char32_t& cp) {
  // Tries longer tails until one decodes to exactly its own length. For text ending in C2 A0, the
  // tail A0 is invalid alone, then C2 A0 gives U+00A0.
  for (std::size_t len = 1; len <= 4 && len <= s.size(); ++len) {
    std::string_view tail = s.substr(s.size() - len);
    if (decode_one(tail, cp) == len) return len;
  }
  return 0;
}

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return text::is_valid_utf8(bytes); }

std::string utf8_lossy(std::string_view bytes) { return text::lossy_utf8(bytes); }

// A byte from 0x80 up becomes two: E9 turns into C3 A9. Twice the input is therefore the most that
// is needed.
std::string latin1_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char ch : bytes) {
    auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      out += ch;
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view trim_unicode(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    std::size_t n = decode_one(s, cp);
    // An invalid byte ends the trimming at that side.
    if (n == 0 || !is_unicode_space(cp)) break;
    s.remove_prefix(n);
  }
  while (!s.empty()) {
    std::size_t n = decode_last(s, cp);
    if (n == 0 || !is_unicode_space(cp)) break;
    s.remove_suffix(n);
  }
  return s;
}

bool has_letter(std::string_view s) {
  char32_t cp;
  while (!s.empty()) {
    std::size_t n = decode_one(s, cp);
    if (n == 0) {
      // Skips one byte of a broken sequence, so letters after it are still found.
      s.remove_prefix(1);
      continue;
    }
    s.remove_prefix(n);
    if ((cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z')) return true;
    // Starts above U+00A9 as ASCII has been dealt with; digits and punctuation alone, such as
    // "12:30", give false.
    if (cp > 0xA9 && u_isUAlphabetic(static_cast<UChar32>(cp))) return true;
  }
  return false;
}

}  // namespace vd::durav::stream
