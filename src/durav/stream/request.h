#pragma once
// The two ways of asking a station for its stream: a normal HTTP(S) request through libcurl, and
// a raw HTTP/1.0 request over a socket for old servers whose status line begins with ICY.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "durav/stream/body.h"
#include "durav/stream/constants.h"
#include "util/result.h"

namespace vd::durav::stream {

struct StationResponse {
  std::string content_type;
  std::uint64_t metaint = 0;
  std::unique_ptr<BodyReader> body;
  // After redirects for request_station; the requested address for legacy_icy_request.
  std::string final_address;
};

// "404 Not Found"; an unknown code shows "<unknown status code>" as its phrase.
std::string status_text(long code);

// `wait`, shortened to what is left before config.open_by (0 once it has passed).
std::chrono::milliseconds open_wait(std::chrono::milliseconds wait, const StreamOptions& config);
// Whether config.open_by has passed.
bool open_late(const StreamOptions& config);

// Blocks until the head is in (connect and head each limited by the time-outs).
Result<StationResponse> request_station(const std::string& address,
                                        const StreamOptions& config = {});
Result<StationResponse> legacy_icy_request(const std::string& address,
                                           const StreamOptions& config = {});

}  // namespace vd::durav::stream
