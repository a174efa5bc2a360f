#include "util/json_text.h"

#include <charconv>
#include <cmath>

#include "util/json.h"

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

// Appends the quoted form of `s`; false (with `out` partly written) on invalid UTF-8.
bool append_valid(std::string& out, std::string_view s) {
  static constexpr char HEX[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      auto n = sequence_length(s, i);
      if (n == 0) return false;
      i += n;
      continue;
    }
    out.append(s.substr(run, i - run));
    if (const char* e = short_escape(c)) {
      out += e;
    } else {
      const char u[] = {'\\', 'u', '0', '0', HEX[c >> 4], HEX[c & 15]};
      out.append(u, sizeof u);
    }
    run = ++i;
  }
  out.append(s.substr(run));
  out += '"';
  return true;
}

}  // namespace

void JsonText::separate() {
  if (comma_) out_ += ',';
  comma_ = true;
}

JsonText& JsonText::open(char c) {
  separate();
  out_ += c;
  comma_ = false;
  return *this;
}

JsonText& JsonText::close(char c) {
  out_ += c;
  comma_ = true;
  return *this;
}

JsonText& JsonText::key(std::string_view name) {
  str(name);
  out_ += ':';
  comma_ = false;
  return *this;
}

JsonText& JsonText::str(std::string_view text) {
  separate();
  auto start = out_.size();
  if (!append_valid(out_, text)) {
    // Rare: let the library write its replacement characters.
    out_.resize(start);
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
