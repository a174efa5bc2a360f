// The station directory's record readers and the address parser of manual stations: the first
// byte picks the reader, the rest is its input. Whatever reads must write back and read again
// to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "durav/manual.h"
#include "durav/sites.h"
#include "durav/station.h"
#include "durav/web_address.h"

using namespace vd::durav;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 7) {
    case 0: {
      auto s = station_from_text(text);
      if (s) {
        auto back = station_from_text(station_to_json(*s));
        if (!back || !(*back == *s)) std::abort();
      }
      break;
    }
    case 1: {
      auto list = read_station_list(text);
      if (list) {
        auto back = read_station_list(stations_to_json(*list));
        if (!back || *back != *list) std::abort();
      }
      break;
    }
    case 2: {
      auto list = read_category_list(text);
      if (list) {
        auto back = read_category_list(categories_to_json(*list));
        if (!back || *back != *list) std::abort();
      }
      break;
    }
    case 3:
      (void)read_server_list(text);
      (void)read_string_list(text);
      break;
    case 4: {
      auto parsed = parse_web_address(text);
      // A serialized http(s) address is a fixed point of the parser.
      if (parsed && (parsed->scheme == "http" || parsed->scheme == "https")) {
        auto again = parse_web_address(parsed->serialized);
        if (!again || again->serialized != parsed->serialized) std::abort();
      }
      break;
    }
    case 5:
      (void)make_manual_station(text, text.substr(0, text.size() / 2));
      break;
    default:
      (void)check_search_site_url(text);
      (void)expand_search_template(text.substr(0, text.size() / 2), text.substr(text.size() / 2));
      break;
  }
  return 0;
}
