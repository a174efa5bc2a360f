#pragma once
// A parser of absolute web addresses after the WHATWG URL Standard (no base address), enough to
// tell the scheme of any address and to write back http, https, ws, wss and ftp addresses in
// the standard's serialization. Pure; any thread.

#include <string>
#include <string_view>

#include "util/result.h"

namespace vd::durav {

struct WebAddress {
  std::string scheme;      // lower case
  std::string host;        // serialized host; empty for schemes without one
  std::string serialized;  // the whole address as the standard writes it back
};

// Fails (with a short reason) where the standard's parser returns failure.
Result<WebAddress> parse_web_address(std::string_view input);

}  // namespace vd::durav
