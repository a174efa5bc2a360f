/*
 * Decodes, converts, trims and cuts text, using ICU for character properties and case mapping.
 * each_char is the shared decoder: validation, repair and trimming are callbacks on it. Trimming
 * and case mapping first pass their input through lossy_utf8, so the steps after it work on
 * well-formed text. The functions that return string_view copy nothing, and their results live
 * only as long as the caller's bytes.
 */
#include "util/text.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <memory>

namespace vd::text {
namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";

// Calls fn(code_point, start, end) per character; invalid sequences give a negative code point.
template <class Fn>
void each_char(std::string_view s, Fn&& fn) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    int32_t start = i;
    UChar32 c = 0;
    // U8_NEXT moves `i` past the character or the malformed bytes, so the loop advances even on
    // bad input.
    U8_NEXT(p, i, len, c);
    fn(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i));
  }
}

// The sign test keeps an invalid sequence from being looked up as a character.
bool white(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

using CaseMapFn = int32_t (*)(const UCaseMap*, char*, int32_t, const char*, int32_t, UErrorCode*);

// Runs one ICU case function over repaired text. If ICU fails at any step, the repaired text comes
// back with its case unchanged.
std::string map_case(std::string_view text, CaseMapFn fn) {
  std::string in = lossy_utf8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UCaseMap, decltype(&ucasemap_close)> map(ucasemap_open("", 0, &status),
                                                           &ucasemap_close);
  if (U_FAILURE(status)) return in;
  // Case mapping can change the byte length, so the first attempt has a little slack.
  std::string out(in.size() + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    // ICU functions return at once when handed a failed status, so the overflow of the first
    // attempt must be cleared before the second.
    status = U_ZERO_ERROR;
    int32_t n = fn(map.get(), out.data(), static_cast<int32_t>(out.size()), in.data(),
                   static_cast<int32_t>(in.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow `n` is the full length needed, so the second attempt fits; the extra byte
      // leaves room for a terminator.
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return in;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return in;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  bool ok = true;
  each_char(bytes, [&](UChar32 c, std::size_t, std::size_t) { ok = ok && c >= 0; });
  return ok;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  // A guess at the size: one bad byte becomes three, so the result can be longer than the input.
  out.reserve(bytes.size());
  each_char(bytes, [&](UChar32 c, std::size_t a, std::size_t b) {
    if (c < 0)
      out += REPLACEMENT;
    else
      out.append(bytes.substr(a, b - a));
  });
  return out;
}

std::string_view drop_utf8_bom(std::string_view bytes) {
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return bytes;
}

std::optional<std::string> utf16_bom_to_utf8(std::string_view bytes) {
  bool big;
  if (bytes.starts_with("\xFF\xFE"))
    big = false;
  else if (bytes.starts_with("\xFE\xFF"))
    big = true;
  else
    return std::nullopt;
  bytes.remove_prefix(2);
  // Takes a byte offset, not a unit index. Bytes 41 00 read as 0x0041 in little endian and 0x4100
  // in big endian.
  auto unit = [&](std::size_t i) -> std::uint32_t {
    auto a = static_cast<unsigned char>(bytes[i]), b = static_cast<unsigned char>(bytes[i + 1]);
    return big ? (a << 8 | b) : (b << 8 | a);
  };
  std::string out;
  out.reserve(bytes.size());
  const std::size_t units = bytes.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t c = unit(2 * i);
    // A high surrogate in the last unit has no partner to read, so it falls through to the
    // replacement below.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      std::uint32_t low = unit(2 * (i + 1));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra increment consumes
        // the low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    // A joined pair is now above this range, so what matches here is a surrogate without its
    // partner.
    if (c >= 0xD800 && c <= 0xDFFF) {
      out += REPLACEMENT;
      continue;
    }
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, static_cast<UChar32>(c));
    out.append(buf, static_cast<std::size_t>(n));
  }
  if (bytes.size() % 2 != 0) out += REPLACEMENT;
  return out;
}

std::string trim(std::string_view text) {
  std::string s = lossy_utf8(text);
  // `first` is the start of the first non-white character and `last` the end of the latest one, so
  // inner white space is kept.
  std::size_t first = std::string::npos, last = 0;
  each_char(s, [&](UChar32 c, std::size_t a, std::size_t b) {
    if (white(c)) return;
    if (first == std::string::npos) first = a;
    last = b;
  });
  if (first == std::string::npos) return {};
  return s.substr(first, last - first);
}

std::string to_lower(std::string_view text) { return map_case(text, &ucasemap_utf8ToLower); }
std::string to_upper(std::string_view text) { return map_case(text, &ucasemap_utf8ToUpper); }

std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  std::size_t n = max_bytes;
  // Step back over continuation bytes to the start of the character that would be split.
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return text.substr(0, n);
}

std::string_view file_name(std::string_view path) {
  auto slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // "." and ".." name folders, so they count as having no file name.
  if (name == "." || name == "..") return {};
  return name;
}

std::string_view file_stem(std::string_view path) {
  std::string_view name = file_name(path);
  auto dot = name.rfind('.');
  // "a.tar.gz" gives "a.tar", while ".profile" stays whole.
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string_view take_line(std::string_view& text) {
  auto nl = text.find('\n');
  // Without a newline `nl` is npos, and substr then takes all that is left. "a\r\nb" returns "a"
  // and leaves "b"; a blank line also returns an empty view, so callers should test `text` for the
  // end.
  std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace vd::text
