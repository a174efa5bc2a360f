/*
 * Turns raw text into a scheme, a host and a serialized address. parse_web_address at the end
 * drives the rest: it strips the text, reads the scheme and, for schemes that have a default port,
 * cuts the remainder into authority, path, query and fragment. The host goes to parse_host, which
 * chooses between IPv6, IPv4 and domain handling, while credentials, path, query and fragment are
 * escaped by encode_into, each with its own set. The first failure ends the parse, and no state is
 * kept between calls.
 */
#include "durav/web_address.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace vd::durav {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a character that passed is_hex. Setting bit 0x20 folds upper case, so 'B' and 'b' both
// give 98 - 97 + 10 = 11.
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  return (c | 0x20) - 'a' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Also decides which schemes parse_web_address takes apart: one added here becomes special too.
// Expects lower case.
std::optional<int> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special(std::string_view scheme) {
  return default_port(scheme).has_value() || scheme == "file";
}

enum class Set { fragment, query, special_query, path, userinfo };

// Bytes outside printable ASCII are in every set, so each byte of a UTF-8 sequence is escaped. '%'
// is in none, so escapes already present survive and %20 does not become %2520.
bool in_set(unsigned char c, Set set) {
  if (c < 0x20 || c > 0x7E) return true;
  auto any = [c](std::string_view chars) { return chars.find(static_cast<char>(c)) != chars.npos; };
  switch (set) {
    case Set::fragment:
      return any(" \"<>`");
    case Set::query:
      return any(" \"#<>");
    case Set::special_query:
      return any(" \"#<>'");
    case Set::path:
      return any(" \"#<>?`{}");
    case Set::userinfo:
      return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void encode_into(std::string& out, std::string_view text, Set set) {
  static constexpr char digits[] = "0123456789ABCDEF";
  // The bytes must be unsigned here, or those above 0x7F could give a negative index into digits.
  for (unsigned char c : text) {
    if (in_set(c, set)) {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' without two hex digits behind it is copied as it stands: '%41' becomes 'A', but '%4'
    // stays '%4'.
    if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// IPv6 ----------------------------------------------------------------------------------------

std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> a{};
  int piece = 0;
  // Index of the piece after the '::', which itself counts as one piece. A value already set is
  // how a second '::' is refused.
  std::optional<int> compress;
  std::size_t p = 0;
  // Reading past the end gives a zero character, which matches no digit, colon or dot, so
  // look-ahead needs no bounds checks.
  auto at = [&](std::size_t i) { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return std::nullopt;
    // The colon that closed the previous piece is already consumed, so a colon here completes a
    // '::'.
    if (at(p) == ':') {
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    int value = 0, length = 0;
    while (length < 4 && is_hex(at(p))) {
      value = value * 16 + hex_value(at(p));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex are the first decimal part, so step back and read them again
      // in base ten.
      p -= static_cast<std::size_t>(length);
      // The dotted form fills two pieces and so can start at piece 6 at the latest.
      if (piece > 6) return std::nullopt;
      int seen = 0;
      while (p < in.size()) {
        int v4 = -1;
        if (seen > 0) {
          if (at(p) == '.' && seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (!is_digit(at(p))) return std::nullopt;
        while (is_digit(at(p))) {
          int d = at(p) - '0';
          // -1 means no digit yet. A zero followed by another digit is refused, so '0' passes and
          // '01' does not.
          if (v4 == -1) {
            v4 = d;
          } else if (v4 == 0) {
            return std::nullopt;
          } else {
            v4 = v4 * 10 + d;
          }
          if (v4 > 255) return std::nullopt;
          ++p;
        }
        // Two decimal parts share one piece: 192.168 gives 192 * 256 + 168 = 49320, which is
        // 0xc0a8.
        a[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(a[static_cast<std::size_t>(piece)] * 0x100 + v4);
        ++seen;
        if (seen == 2 || seen == 4) ++piece;
      }
      if (seen != 4) return std::nullopt;
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return std::nullopt;
    } else if (p < in.size()) {
      return std::nullopt;
    }
    a[static_cast<std::size_t>(piece++)] = static_cast<std::uint16_t>(value);
  }
  // Moves the pieces read after '::' to the end of the array, last one first, leaving zeros in the
  // gap. For '1::2' piece is 3 and compress is 2, so a single swap exchanges a[7] and a[2].
  if (compress) {
    int swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(a[static_cast<std::size_t>(piece)],
                a[static_cast<std::size_t>(*compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return a;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
  // Starting at length 1 keeps a lone zero from being shortened, and the strict comparison below
  // keeps the first of equally long runs.
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (best == i) {
      // The piece before has already written one colon, except at index 0. 1:0:0:0:0:0:0:2 becomes
      // [1::2].
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string piece;
    // Puts the lowest hex digit in front each round, so no leading zeros appear; the empty test
    // makes zero come out as '0'.
    for (unsigned v = a[static_cast<std::size_t>(i)]; v || piece.empty(); v >>= 4)
      piece.insert(piece.begin(), digits[v & 15]);
    out += piece;
    if (i != 7) out += ':';
  }
  return out + "]";
}

// IPv4 ----------------------------------------------------------------------------------------

std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  // '0x10' is 16, '010' is 8, '08' fails, and '0x' with no digits counts as 0.
  int radix = 10;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t v = 0;
  for (char c : s) {
    int d;
    if (radix == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (is_digit(c) && c - '0' < radix) {
      d = c - '0';
    } else {
      return std::nullopt;
    }
    v = v * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(d);
    if (v > 0xFFFFFFFFFFull) v = 0xFFFFFFFFFFull;  // saturate; any such value fails later
  }
  return v;
}

// The views point into the text behind s, which must outlive them. There is at least one part even
// for empty text, so callers may use back() unchecked.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto dot = s.find('.', start);
    parts.push_back(s.substr(start, dot == s.npos ? s.npos : dot - start));
    if (dot == s.npos) break;
    start = dot + 1;
  }
  return parts;
}

// Looks at the last label alone, ignoring one trailing dot. 'a.0x1' returns true and is then
// refused by parse_ipv4 instead of passing as a domain.
bool ends_in_number(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == last.npos) return true;
  if (last.size() >= 2 && last[0] == '0' && (last[1] == 'x' || last[1] == 'X')) {
    for (char c : last.substr(2))
      if (!is_hex(c)) return false;
    return true;
  }
  return false;
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("bad IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("bad IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("bad IPv4 address");
  // The last number fills all the bytes the earlier ones leave: 256 values after three numbers,
  // 256^3 after one. '1.256' is therefore valid and comes out as 1.0.1.0.
  std::uint64_t limit = 1;
  for (std::size_t i = numbers.size(); i < 5; ++i) limit *= 256;
  if (numbers.back() >= limit) return fail("bad IPv4 address");
  std::uint64_t v = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) v += numbers[i] << (8 * (3 - i));
  return std::to_string(v >> 24) + "." + std::to_string((v >> 16) & 255) + "." +
         std::to_string((v >> 8) & 255) + "." + std::to_string(v & 255);
}

// Domains -------------------------------------------------------------------------------------

bool forbidden_domain(unsigned char c) {
  // parse_host has decoded the text once by now, so a '%' still present is refused, not decoded
  // again.
  if (c <= 0x20 || c == 0x7F) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  std::string lowered;
  for (char c : domain) lowered += lower(c);
  // A name may skip ICU only if it is ASCII and has no 'xn--' label, whose encoded content needs
  // checking. Comparing the lowered copy catches 'XN--' as well.
  bool punycode = false;
  for (auto label : split_dots(lowered)) punycode = punycode || label.starts_with("xn--");
  if (ascii && !punycode) return lowered;

  UErrorCode err = U_ZERO_ERROR;
  static constexpr std::uint32_t options =
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII;
  UIDNA* idna = uidna_openUTS46(options, &err);
  if (U_FAILURE(err)) return fail("bad host");
  // If the result does not fit, ICU sets err, and the host fails below instead of being cut short.
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                     out.data(), static_cast<int32_t>(out.size()), &info, &err);
  // Closed before the result is tested, so that the failure return releases it too.
  uidna_close(idna);
  // Length, empty-label and hyphen errors are tolerated; any other error bit refuses the host.
  static constexpr std::uint32_t ignored =
      UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (U_FAILURE(err) || (info.errors & ~ignored) != 0) return fail("bad host");
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Result<std::string> parse_host(std::string_view input) {
  if (input.starts_with('[')) {
    if (!input.ends_with(']')) return fail("bad IPv6 address");
    auto v6 = parse_ipv6(input.substr(1, input.size() - 2));
    if (!v6) return fail("bad IPv6 address");
    return serialize_ipv6(*v6);
  }
  auto ascii = domain_to_ascii(percent_decode(input));
  if (!ascii) return ascii;
  if (ascii->empty()) return fail("empty host");
  // Checked after decoding and conversion, since both can produce characters that the input did
  // not show.
  for (unsigned char c : *ascii)
    if (forbidden_domain(c)) return fail("bad host");
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

// Paths ---------------------------------------------------------------------------------------

bool single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }
// Each dot may be written as '%2e' in either case, hence lengths from 2 to 6.
bool double_dot(std::string_view s) {
  if (s.size() < 2 || s.size() > 6) return false;
  std::string l;
  for (char c : s) l += lower(c);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

std::string serialize_path(std::string_view raw) {
  std::vector<std::string> path;
  std::size_t p = 0;
  // The join below writes a slash before each segment, so one leading slash is skipped. An empty
  // path gives '/'.
  if (!raw.empty() && (raw[0] == '/' || raw[0] == '\\')) p = 1;
  for (;;) {
    std::size_t end = raw.find_first_of("/\\", p);
    std::string_view segment = raw.substr(p, end == raw.npos ? raw.npos : end - p);
    bool slash = end != raw.npos;
    if (double_dot(segment)) {
      // At the root there is nothing to remove. A final '..' leaves an empty segment to keep the
      // trailing slash: '/a/b/..' gives '/a/'.
      if (!path.empty()) path.pop_back();
      if (!slash) path.emplace_back();
    } else if (single_dot(segment)) {
      if (!slash) path.emplace_back();
    } else {
      std::string encoded;
      encode_into(encoded, segment, Set::path);
      path.push_back(std::move(encoded));
    }
    if (!slash) break;
    p = end + 1;
  }
  std::string out;
  for (const auto& s : path) out += "/" + s;
  return out;
}

// Spaces and control characters go from the ends, but tabs and line breaks also from the middle,
// so an address broken across lines is joined.
std::string strip_input(std::string_view in) {
  std::size_t b = 0, e = in.size();
  while (b < e && static_cast<unsigned char>(in[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(in[e - 1]) <= 0x20) --e;
  std::string out;
  for (char c : in.substr(b, e - b))
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  return out;
}

}  // namespace

Result<WebAddress> parse_web_address(std::string_view raw) {
  // The views below point into this copy, so it must stay alive and unchanged until the return.
  std::string in = strip_input(raw);
  if (in.empty() || !is_alpha(in[0])) return fail("no scheme");
  std::size_t colon = 0;
  while (colon < in.size() && (is_alpha(in[colon]) || is_digit(in[colon]) || in[colon] == '+' ||
                               in[colon] == '-' || in[colon] == '.'))
    ++colon;
  if (colon >= in.size() || in[colon] != ':') return fail("no scheme");
  WebAddress out;
  for (std::size_t i = 0; i < colon; ++i) out.scheme += lower(in[i]);
  std::string_view rest = std::string_view(in).substr(colon + 1);
  // These are handed back without being taken apart: host stays empty and the text after the colon
  // is kept as stripped.
  if (!is_special(out.scheme) || out.scheme == "file") {
    out.serialized = out.scheme + ":" + std::string(rest);
    return out;
  }

  while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
  std::size_t auth_end = rest.find_first_of("/\\?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view after = auth_end == rest.npos ? std::string_view() : rest.substr(auth_end);

  std::string userinfo;
  // The last '@' ends the credentials. 'a@b@c' has the host 'c' and the user 'a%40b'.
  if (auto at = authority.rfind('@'); at != authority.npos) {
    std::string_view cred = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return fail("no host");
    auto split = cred.find(':');
    std::string user, pass;
    encode_into(user, cred.substr(0, split), Set::userinfo);
    if (split != cred.npos) encode_into(pass, cred.substr(split + 1), Set::userinfo);
    // Empty credentials drop the '@' as well, and an empty password drops its colon: 'u:@h' is
    // written 'u@h'.
    if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
  }

  std::string_view host_text = authority, port_text;
  bool has_port = false;
  // Colons within brackets belong to an IPv6 address and must not start the port.
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      host_text = authority.substr(0, i);
      port_text = authority.substr(i + 1);
      has_port = true;
      break;
    }
  }
  if (host_text.empty()) return fail("no host");
  auto host = parse_host(host_text);
  if (!host) return std::move(host).take_error();
  out.host = *host;

  std::string port;
  if (has_port && !port_text.empty()) {
    std::uint32_t value = 0;
    for (char c : port_text) {
      if (!is_digit(c)) return fail("bad port");
      value = value * 10 + static_cast<std::uint32_t>(c - '0');
      // Testing after each digit keeps value small enough that the next multiplication cannot
      // overflow.
      if (value > 65535) return fail("bad port");
    }
    // Compared as a number, so both ':443' and ':0443' vanish for https.
    if (static_cast<int>(value) != default_port(out.scheme)) port = ":" + std::to_string(value);
  }

  // The fragment is cut off first, because a '?' behind the '#' belongs to it and starts no query.
  std::size_t fragment_at = after.find('#');
  std::string_view before_fragment = after.substr(0, fragment_at);
  std::size_t query_at = before_fragment.find('?');
  std::string path = serialize_path(before_fragment.substr(0, query_at));

  out.serialized = out.scheme + "://" + userinfo + out.host + port + path;
  // Tests the position, not the length, so a bare trailing '?' is kept.
  if (query_at != before_fragment.npos) {
    out.serialized += '?';
    encode_into(out.serialized, before_fragment.substr(query_at + 1), Set::special_query);
  }
  if (fragment_at != after.npos) {
    out.serialized += '#';
    encode_into(out.serialized, after.substr(fragment_at + 1), Set::fragment);
  }
  return out;
}

}  // namespace vd::durav
