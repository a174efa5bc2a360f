// Stream playlist sniffing and first-entry choice.
#include <cstddef>
#include <cstdint>
#include <string>

#include "durav/stream/playlist.h"

using namespace vd::durav::stream;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto nl = text.find('\n');
  // With no newline, nl is npos and substr returns the whole text, so a one-line input is used in
  // full and an empty input gives an empty line.
  std::string first = text.substr(0, nl);
  (void)sniff_playlist_type(first, "http://127.0.0.1/" + first);
  (void)playlist_first_stream(text, "http://127.0.0.1:8000/dir/list.pls");
  return 0;
}
