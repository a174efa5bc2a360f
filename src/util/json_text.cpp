#include "util/json_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "util/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vd {
namespace {

// Length of the well-formed UTF-8 sequence at `i` (no overlong forms, no surrogates, nothing
// above U+10FFFF), or 0.
std::size_t sequence_length(std::string_view s, std::size_t i) {
  auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  auto cont = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xbf) {
    return i + k < s.size() && at(k) >= lo && at(k) <= hi;
  };
  unsigned b = at(0);
  if (b >= 0xc2 && b <= 0xdf) return cont(1) ? 2 : 0;
  if (b == 0xe0) return cont(1, 0xa0) && cont(2) ? 3 : 0;
  if (b == 0xed) return cont(1, 0x80, 0x9f) && cont(2) ? 3 : 0;
  if (b >= 0xe1 && b <= 0xef) return cont(1) && cont(2) ? 3 : 0;
  if (b == 0xf0) return cont(1, 0x90) && cont(2) && cont(3) ? 4 : 0;
  if (b >= 0xf1 && b <= 0xf3) return cont(1) && cont(2) && cont(3) ? 4 : 0;
  if (b == 0xf4) return cont(1, 0x80, 0x8f) && cont(2) && cont(3) ? 4 : 0;
  return 0;
}

const char* short_escape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    default:
      return nullptr;
  }
}

enum : unsigned char { PLAIN, ESCAPED, WIDE };

// What each byte needs inside quotes: nothing, an escape, or a check of its UTF-8 sequence.
constexpr auto BYTE_CLASS = [] {
  std::array<unsigned char, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = ESCAPED;
  t['"'] = ESCAPED;
  t['\\'] = ESCAPED;
  for (int c = 0x80; c < 0x100; ++c) t[c] = WIDE;
  return t;
}();

// The first byte from `p` that needs an escape or a UTF-8 check, or `end`.
const char* skip_plain(const char* p, const char* end) {
#if defined(__SSE2__)
  // Signed, bytes below 0x20 and from 0x80 up both compare less than 0x20.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; end - p >= 16; p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit =
        _mm_or_si128(_mm_cmplt_epi8(x, space),
                     _mm_or_si128(_mm_cmpeq_epi8(x, quote), _mm_cmpeq_epi8(x, backslash)));
    if (int mask = _mm_movemask_epi8(hit)) return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && BYTE_CLASS[static_cast<unsigned char>(*p)] == PLAIN) ++p;
  return p;
}

// Appends the quoted form of `s`; false (with `out` partly written) on invalid UTF-8. Runs that
// need no escape are copied in one append.
bool append_valid(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  const char* const begin = s.data();
  const char* const end = begin + s.size();
  const char* p = begin;
  const char* run = begin;  // start of the bytes not yet copied
  out += '"';
  for (;;) {
    p = skip_plain(p, end);
    if (p == end) break;
    auto c = static_cast<unsigned char>(*p);
    if (BYTE_CLASS[c] == WIDE) {
      auto n = sequence_length(s, static_cast<std::size_t>(p - begin));
      if (n == 0) return false;
      p += n;
      continue;
    }
    out.append(run, static_cast<std::size_t>(p - run));
    if (const char* e = short_escape(c)) {
      out += e;
    } else {
      const char u[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
      out.append(u, sizeof u);
    }
    run = ++p;
  }
  out.append(run, static_cast<std::size_t>(end - run));
  out += '"';
  return true;
}

// The first byte from `p` that is DEL or beyond ASCII, or `end`.
const char* skip_ascii(const char* p, const char* end) {
#if defined(__SSE2__)
  const __m128i del = _mm_set1_epi8(0x7f);
  for (; end - p >= 16; p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    if (int mask = _mm_movemask_epi8(_mm_or_si128(x, _mm_cmpeq_epi8(x, del))))
      return p + __builtin_ctz(static_cast<unsigned>(mask));
  }
#endif
  while (p < end && static_cast<unsigned char>(*p) < 0x7f) ++p;
  return p;
}

// How many bytes of `s` are beyond ASCII.
std::size_t count_wide(std::string_view s) {
  const char* p = s.data();
  const char* const end = p + s.size();
  std::size_t n = 0;
#if defined(__SSE2__)
  for (; end - p >= 16; p += 16) {
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    n += static_cast<std::size_t>(__builtin_popcount(static_cast<unsigned>(_mm_movemask_epi8(x))));
  }
#endif
  for (; p < end; ++p) n += static_cast<unsigned char>(*p) >> 7;
  return n;
}

void append_u_escape(std::string& out, unsigned unit) {
  static constexpr char HEX[] = "0123456789abcdef";
  const char u[] = {
      '\\', 'u', HEX[unit >> 12], HEX[(unit >> 8) & 15], HEX[(unit >> 4) & 15], HEX[unit & 15]};
  out.append(u, sizeof u);
}

}  // namespace

void append_ascii(std::string& out, std::string_view text) {
  // A two-byte sequence grows by two bytes a byte, a three-byte one by one, a four-byte one by
  // two: room for the common cases at once.
  out.reserve(out.size() + text.size() + 2 * count_wide(text));
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  const char* p = begin;
  const char* run = begin;
  for (;;) {
    p = skip_ascii(p, end);
    out.append(run, static_cast<std::size_t>(p - run));
    if (p == end) return;
    const auto i = static_cast<std::size_t>(p - begin);
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]) & 0x3fu; };
    const auto lead = static_cast<unsigned char>(*p);
    std::size_t n = lead == 0x7f ? 0 : sequence_length(text, i);
    unsigned code = lead == 0x7f ? 0x7fu : 0xfffdu;
    if (n == 2) code = (lead & 0x1fu) << 6 | at(1);
    if (n == 3) code = (lead & 0x0fu) << 12 | at(1) << 6 | at(2);
    if (n == 4) code = (lead & 0x07u) << 18 | at(1) << 12 | at(2) << 6 | at(3);
    if (n == 0) n = 1;
    if (code > 0xffff) {
      code -= 0x10000;
      append_u_escape(out, 0xd800 + (code >> 10));
      append_u_escape(out, 0xdc00 + (code & 0x3ff));
    } else {
      append_u_escape(out, code);
    }
    run = p += n;
  }
}

JsonArrayParts::JsonArrayParts(std::function<void(std::string)> send, std::size_t part_bytes)
    : send_(std::move(send)), part_bytes_(part_bytes) {
  start();
}

void JsonArrayParts::start() {
  text_.clear();
  writer_.emplace(text_);
  writer_->begin_array();
}

JsonText& JsonArrayParts::next() {
  if (send_ && text_.size() >= part_bytes_ && text_.size() > 1) {
    writer_->end_array();
    std::string part;
    part.swap(text_);
    // The next part is about as long; growing to it copies less than doubling from empty.
    text_.reserve(part.size() + part.size() / 8);
    ++sent_;
    send_(std::move(part));
    start();
  }
  return *writer_;
}

std::string JsonArrayParts::finish() {
  writer_->end_array();
  return std::move(text_);
}

JsonText& JsonText::key(std::string_view name) {
  str(name);
  out_ += ':';
  comma_ = false;
  return *this;
}

bool JsonText::str_if_valid(std::string_view text) {
  auto start = out_.size();
  bool comma = comma_;
  separate();
  if (append_valid(out_, text)) return true;
  out_.resize(start);
  comma_ = comma;
  return false;
}

JsonText& JsonText::str(std::string_view text) {
  if (!str_if_valid(text)) {
    // Rare: let the library write its replacement characters.
    separate();
    out_ += dump(ojson(std::string(text)));
  }
  return *this;
}

JsonText& JsonText::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  return *this;
}

JsonText& JsonText::null() {
  separate();
  out_ += "null";
  return *this;
}

JsonText& JsonText::num(std::int64_t value) {
  separate();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

JsonText& JsonText::num_unsigned(std::uint64_t value) {
  separate();
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out_.append(buf, end);
  return *this;
}

JsonText& JsonText::real(double value) {
  if (!std::isfinite(value)) return null();
  separate();
  // The library's own shortest form, so the digits and exponent match what dump writes.
  char buf[64];
  auto end = nlohmann::detail::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, end);
  return *this;
}

}  // namespace vd
