/*
 * Recognises playlist answers and finds the first web address in them. The type check looks at the
 * content type first and falls back on the ending of the address. The search handles M3U and PLS
 * text with the same line rules, without being told which it has, and resolves entries against the
 * playlist's own address.
 */
#include "durav/stream/playlist.h"

#include "durav/stream/constants.h"
#include "durav/stream/text.h"
#include "wrap/curl.h"

#include "util/text.h"

namespace vd::durav::stream {
namespace {

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// The entry a playlist line names, or empty when the line is skipped.
std::string_view line_candidate(std::string_view line) {
  // The line must not be empty, since its first character is read below. Lowering the case makes
  // "File1=" and "file1=" equal.
  std::string lower = ascii_lower(line);
  if (lower.rfind("file", 0) == 0) {
    auto eq = line.find('=');
    if (eq == std::string_view::npos) return {};
    return trim_ascii(line.substr(eq + 1));
  }
  if (line.front() == '#' || line.front() == '[') return {};
  if (line.find('=') == std::string_view::npos) return line;
  if (line.find("://") != std::string_view::npos) return line;
  return {};
}

}  // namespace

bool sniff_playlist_type(std::string_view content_type, const std::string& final_address) {
  std::string t = ascii_lower(content_type);
  if (t.find("mpegurl") != std::string::npos || t.find("scpls") != std::string::npos ||
      t.find("pls+xml") != std::string::npos)
    return true;
  // Tested after the playlist names, because types such as audio/x-mpegurl start with audio/ too.
  if (t.rfind("audio/", 0) == 0) return false;
  auto url = wrap::parse_url(final_address);
  if (!url) return false;
  std::string p = ascii_lower(url->path);
  if (p.size() <= 3) return false;
  return ends_with(p, ".m3u") || ends_with(p, ".m3u8") || ends_with(p, ".pls");
}

Result<std::string> playlist_first_stream(std::string_view text,
                                          const std::string& playlist_address) {
  text = vd::text::drop_utf8_bom(text);
  while (!text.empty()) {
    std::string_view line = trim_unicode(vd::text::take_line(text));
    if (line.empty()) continue;
    std::string_view candidate = line_candidate(line);
    if (candidate.empty()) continue;
    auto resolved = wrap::resolve_url(playlist_address, std::string(candidate));
    // An entry that cannot be resolved ends the search with its error; later lines are not tried.
    if (!resolved) return std::move(resolved).take_error();
    auto parsed = wrap::parse_url(*resolved);
    if (!parsed) return std::move(parsed).take_error();
    // Entries with other schemes are passed over, so a later http or https one can still be
    // chosen.
    if (parsed->scheme == "http" || parsed->scheme == "https") return parsed->normalized;
  }
  return fail(PLAYLIST_EMPTY);
}

}  // namespace vd::durav::stream
