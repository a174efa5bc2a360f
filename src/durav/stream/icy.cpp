/*
 * Decodes the metadata side of ICY streams: titles embedded in the audio, and the answer head that
 * announces how often they come. The head is read first, line by line, and its interval tells the
 * chunk reader where blocks lie. Later each block is turned into a UTF-8 title, which is then
 * compared with the station name. Missing or malformed fields give empty results, and only a bad
 * status line or a failed read is an error.
 */
#include "durav/stream/icy.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include "durav/stream/constants.h"
#include "durav/stream/text.h"

namespace vd::durav::stream {

std::optional<std::string> parse_icy_title(std::span<const std::uint8_t> block) {
  // Blocks are padded with zero bytes to a multiple of 16, so the text ends at the first one.
  auto nul = std::find(block.begin(), block.end(), std::uint8_t{0});
  std::string_view raw(reinterpret_cast<const char*>(block.data()),
                       static_cast<std::size_t>(nul - block.begin()));
  std::string text = is_valid_utf8(raw) ? std::string(raw) : latin1_to_utf8(raw);

  constexpr std::string_view key = "StreamTitle='";
  auto at = text.find(key);
  if (at == std::string::npos) return std::nullopt;
  std::string_view rest = std::string_view(text).substr(at + key.size());
  // Searching for the quote with its semicolon keeps apostrophes inside titles: StreamTitle='Don't
  // Stop'; gives Don't Stop. Without that pair the last quote ends the title, and without any
  // quote the rest of the block is taken.
  auto end = rest.find("';");
  if (end == std::string_view::npos) end = rest.rfind('\'');
  if (end != std::string_view::npos) rest = rest.substr(0, end);
  return std::string(trim_unicode(rest));
}

bool is_song_title(std::string_view title, std::string_view station_name) {
  std::string_view t = trim_unicode(title);
  std::string_view n = trim_unicode(station_name);
  if (!has_letter(t)) return false;
  // Lowering ASCII letters keeps the length, so different lengths already prove different texts.
  if (t.size() != n.size()) return true;
  return ascii_lower(t) != ascii_lower(n);
}

std::uint64_t parse_metaint(std::string_view value) {
  std::string_view v = trim_ascii(value);
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  std::uint64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Trailing characters and overflow give 0 as well, which ChunkReader takes to mean a stream
  // without metadata.
  if (ec != std::errc() || ptr != v.data() + v.size()) return 0;
  return out;
}

namespace {

std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  auto ws = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && ws(s[i])) ++i;
    std::size_t start = i;
    while (i < s.size() && !ws(s[i])) ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

}  // namespace

Result<IcyHead> read_icy_head(BufferedReader& reader) {
  std::size_t budget = ICY_HEAD_MAX;
  auto first = reader.read_line(budget);
  if (!first) return std::move(first).take_error();
  std::string status(trim_unicode(utf8_lossy(*first)));
  auto words = split_words(status);
  // Comparing six characters admits HTTP/1.0 and HTTP/1.1 but not HTTP/2.
  bool proto_ok = !words.empty() && (words[0] == "ICY" || words[0].substr(0, 6) == "HTTP/1");
  if (!proto_ok || words.size() < 2 || words[1] != "200")
    return fail("unexpected answer " + status);

  IcyHead head;
  for (;;) {
    auto line = reader.read_line(budget);
    if (!line) return std::move(line).take_error();
    std::string text(trim_unicode(utf8_lossy(*line)));
    if (text.empty()) break;
    auto colon = text.find(':');
    // Lines without a colon are ignored. Splitting at the first colon leaves later ones in the
    // value, and a repeated header overwrites the earlier one.
    if (colon == std::string::npos) continue;
    std::string name = ascii_lower(trim_unicode(std::string_view(text).substr(0, colon)));
    std::string value(trim_unicode(std::string_view(text).substr(colon + 1)));
    if (name == "icy-metaint")
      head.metaint = parse_metaint(value);
    else if (name == "content-type")
      head.content_type = value;
  }
  return head;
}

}  // namespace vd::durav::stream
