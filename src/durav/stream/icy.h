#pragma once
// In-band (ICY) metadata: song titles from metadata blocks, and the head of an old ICY answer.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "durav/stream/body.h"
#include "util/result.h"

namespace vd::durav::stream {

// The StreamTitle of one metadata block (without its length byte), trimmed; nothing when the
// block has no StreamTitle field. Text that is not UTF-8 is read as ISO-8859-1.
std::optional<std::string> parse_icy_title(std::span<const std::uint8_t> block);

// False for titles without a letter and for titles that only repeat the station's name.
bool is_song_title(std::string_view title, std::string_view station_name);

// icy-metaint: trimmed unsigned decimal, optional leading '+'; anything else gives 0.
std::uint64_t parse_metaint(std::string_view value);

struct IcyHead {
  std::string content_type;
  std::uint64_t metaint = 0;
};

// Reads the status line and headers (at most ICY_HEAD_MAX bytes) and leaves the reader at the
// body. Accepts "ICY 200" and "HTTP/1.x 200" status lines only.
Result<IcyHead> read_icy_head(BufferedReader& reader);

}  // namespace vd::durav::stream
