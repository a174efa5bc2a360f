/*
 * Builds a Station from an address the listener typed, without asking the directory. The address
 * is trimmed, parsed and limited to http and https, and its parsed form is hashed into the id, so
 * spellings that the parser writes alike share one id.
 */
#include "durav/manual.h"

#include "durav/text.h"
#include "durav/texts.h"
#include "durav/web_address.h"

namespace vd::durav {

std::string fnv1a_hex(std::string_view bytes) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ull;
  }
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Fills from the last digit backwards, which keeps leading zeros.
  for (int i = 15; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = digits[h & 15];
  return out;
}

Station manual_station(const std::string& address, std::string_view name) {
  Station s;
  // The id depends on the address alone, so a new name keeps it.
  s.stationuuid = std::string(MANUAL_PREFIX) + fnv1a_hex(address);
  s.name = trim_unicode(name);
  if (s.name.empty()) {
    auto parsed = parse_web_address(address);
    if (parsed) s.name = parsed->host;
  }
  s.url = address;
  return s;
}

Result<Station> make_manual_station(std::string_view url, std::string_view name) {
  auto parsed = parse_web_address(trim_unicode(url));
  if (!parsed) return fail(std::string(NOT_A_WEB_ADDRESS));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return fail(std::string(NOT_HTTP_ADDRESS));
  return manual_station(parsed->serialized, name);
}

}  // namespace vd::durav
