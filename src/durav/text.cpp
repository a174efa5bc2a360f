/*
 * Trims, compares, lowers and cuts UTF-8 text. White space and length in characters are worked out
 * by stepping through whole characters with ICU, so no cut falls inside a valid sequence; the
 * ASCII functions work on single bytes. Results are new strings, independent of the input.
 */
#include "durav/text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace vd::durav {
namespace {

// Decodes the scalar value at `i` and moves past it; invalid bytes read as U+FFFD.
UChar32 next_char(std::string_view text, std::size_t& i) {
  UChar32 c;
  // ICU counts in int32_t, so the text has to be shorter than 2 GiB; i must be below its size.
  auto length = static_cast<int32_t>(text.size());
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos, length, c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

}  // namespace

std::string trim_unicode(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!u_isUWhiteSpace(next_char(text, next))) break;
    begin = next;
  }
  // Goes forward once and remembers where the last visible character ended, so nothing is decoded
  // backwards. "  a b " gives begin 2 and end 5. For white space alone, begin is already at the
  // end and the result is empty.
  std::size_t end = begin, i = begin;
  while (i < text.size()) {
    bool space = u_isUWhiteSpace(next_char(text, i));
    if (!space) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

// Lowering keeps the length, so unequal sizes settle it early. Letters outside ASCII must match
// exactly.
bool ascii_iequal(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lowercase(a) == ascii_lowercase(b);
}

std::string unicode_lowercase(std::string_view text) {
  auto s = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps "I" becoming "i" even where the system language is Turkish. The byte
  // length can change.
  s.toLower(icu::Locale::getRoot());
  std::string out;
  s.toUTF8String(out);
  return out;
}

bool has_unicode_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (u_isUWhiteSpace(next_char(text, i))) return true;
  return false;
}

std::string first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  // "héllo" with count 2 stops at byte 3. A count beyond the text returns all of it.
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next_char(text, i);
  return std::string(text.substr(0, i));
}

}  // namespace vd::durav
