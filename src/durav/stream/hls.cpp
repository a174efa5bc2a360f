/*
 * Plays a segmented stream by turning its playlist into one continuous sequence of byte pieces.
 * Opening picks a variant if the text is a master playlist, then starts a detached thread that
 * owns copies of all it needs. That thread downloads segments in order, strips their wrapping and
 * sends the audio, reloading the playlist between passes while the stream is live. The reader on
 * the player thread shares only the channel with it: a closed channel means the end, and dropping
 * the reader stops the thread.
 */
#include "durav/stream/hls.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "durav/stream/request.h"
#include "durav/stream/text.h"
#include "durav/stream/ts.h"
#include "wrap/curl.h"

#include "util/text.h"

namespace vd::durav::stream {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// Accepts the whole text or nothing: "+128000" gives 128000, while "128000x", an empty text or a
// number beyond 64 bits gives no value. The plus is removed by hand because from_chars does not
// take one.
std::optional<std::uint64_t> parse_unsigned(std::string_view v) {
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  std::uint64_t out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

// The same whole-text rule for decimals such as "6.006". from_chars also accepts "inf" and "nan",
// so callers must cope with values that are not finite; hls_reload_wait does.
std::optional<double> parse_double(std::string_view v) {
  if (v.empty()) return std::nullopt;
  if (v.front() == '+') v.remove_prefix(1);
  double out = 0;
  auto [ptr, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  if (ec != std::errc() || ptr != v.data() + v.size()) return std::nullopt;
  return out;
}

bool starts_with(std::string_view s, std::string_view head) { return s.rfind(head, 0) == 0; }

// One foreign item rejects the whole list: "mp4a.40.2, mp3" passes, but "mp4a.40.2,avc1.4d401e"
// does not, since that variant carries video too. An empty item also fails.
bool codecs_playable(std::optional<std::string> codecs) {
  if (!codecs) return false;
  std::string_view rest = *codecs;
  for (;;) {
    auto comma = rest.find(',');
    std::string_view item = trim_ascii(rest.substr(0, comma));
    if (!starts_with(item, "mp4a") && item != "mp3") return false;
    if (comma == std::string_view::npos) return true;
    rest.remove_prefix(comma + 1);
  }
}

std::string fetch_text(const HlsBody& body) {
  return utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(body.bytes.data()), body.bytes.size()));
}

}  // namespace

// Walks the list from one name=value pair to the next instead of searching for the name, so a name
// inside a quoted value is not mistaken for a key. In BANDWIDTH=128000,CODECS="mp4a.40.2,mp3" the
// quoted comma stays part of the CODECS value. Names must match exactly, case included, and the
// first match wins.
std::optional<std::string> hls_parse_attributes(std::string_view list, std::string_view name) {
  std::size_t i = 0;
  while (i < list.size()) {
    auto eq = list.find('=', i);
    if (eq == std::string_view::npos) return std::nullopt;
    std::string_view key = list.substr(i, eq - i);
    std::size_t v = eq + 1;
    std::optional<std::string_view> value;
    std::size_t next;
    if (v < list.size() && list[v] == '"') {
      auto close = list.find('"', v + 1);
      if (close == std::string_view::npos) {
        // Without a closing quote the value has no known end, so the rest of the list is given up
        // and this key counts as absent.
        value = std::nullopt;
        next = list.size();
      } else {
        value = list.substr(v + 1, close - v - 1);
        auto comma = list.find(',', close + 1);
        next = comma == std::string_view::npos ? list.size() : comma + 1;
      }
    } else {
      auto comma = list.find(',', v);
      value = list.substr(v, (comma == std::string_view::npos ? list.size() : comma) - v);
      next = comma == std::string_view::npos ? list.size() : comma + 1;
    }
    if (key == name) {
      if (!value) return std::nullopt;
      return std::string(*value);
    }
    i = next;
  }
  return std::nullopt;
}

// Reads both playlist kinds in one pass, as the kind is known only once a variant has been found.
// Unreadable numbers fall back to defaults, so parsing never fails; text without any address
// simply gives no variants and no segments.
HlsPlaylist hls_parse_playlist(std::string_view text) {
  HlsPlaylist out;
  std::optional<HlsVariant> waiting;
  text = vd::text::drop_utf8_bom(text);
  while (!text.empty()) {
    std::string_view line = trim_unicode(vd::text::take_line(text));
    if (line.empty()) continue;
    if (starts_with(line, "#EXT-X-STREAM-INF:")) {
      std::string_view attrs = line.substr(std::strlen("#EXT-X-STREAM-INF:"));
      HlsVariant v;
      if (auto bw = hls_parse_attributes(attrs, "BANDWIDTH"))
        v.bandwidth = parse_unsigned(*bw).value_or(0);
      v.playable = codecs_playable(hls_parse_attributes(attrs, "CODECS"));
      // Held until the next address line, which completes the variant. Other tags and blank lines
      // in between do not disturb it, a second such tag replaces it, and one with no address after
      // it is dropped.
      waiting = std::move(v);
    } else if (starts_with(line, "#EXT-X-MEDIA-SEQUENCE:")) {
      out.media.media_sequence =
          parse_unsigned(line.substr(std::strlen("#EXT-X-MEDIA-SEQUENCE:"))).value_or(0);
    } else if (starts_with(line, "#EXT-X-TARGETDURATION:")) {
      out.media.target_duration = parse_double(line.substr(std::strlen("#EXT-X-TARGETDURATION:")))
                                      .value_or(HLS_DEFAULT_TARGET);
    } else if (line == "#EXT-X-ENDLIST") {
      out.media.ended = true;
    } else if (line.front() == '#') {
      continue;
    } else if (waiting) {
      waiting->address = std::string(line);
      out.variants.push_back(std::move(*waiting));
      waiting.reset();
    } else {
      out.media.segments.emplace_back(line);
    }
  }
  // Addresses not preceded by a variant tag were collected as segments; in a master playlist they
  // have no meaning.
  if (out.is_master()) out.media.segments.clear();
  return out;
}

std::vector<HlsVariant> hls_playable_variants(const std::vector<HlsVariant>& variants) {
  std::vector<HlsVariant> out;
  for (const auto& v : variants)
    if (v.playable) out.push_back(v);
  return out;
}

// Bandwidths 96000, 256000 and 500000 give index 1; 640000 and 400000 are both over the limit, so
// the lower one at index 1 is taken. An unknown bandwidth was parsed as 0 and therefore counts as
// within the limit.
std::size_t hls_choose_variant(const std::vector<HlsVariant>& c) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < c.size(); ++i)
    if (c[i].bandwidth <= HLS_MAX_BANDWIDTH && (!best || c[i].bandwidth >= c[*best].bandwidth))
      best = i;
  if (best) return *best;
  std::size_t low = 0;
  for (std::size_t i = 1; i < c.size(); ++i)
    if (c[i].bandwidth < c[low].bandwidth) low = i;
  return low;
}

// A target of 6 waits 3 s, 0.4 is raised to 0.5 s and 30 is cut to 10 s. Clamping before the
// conversion also keeps an infinite target out of llround.
milliseconds hls_reload_wait(double target) {
  double seconds = target * 0.5;
  if (!(seconds >= 0.5)) seconds = 0.5;  // also not-a-number
  if (seconds > 10.0) seconds = 10.0;
  return milliseconds(static_cast<long long>(std::llround(seconds * 1000.0)));
}

std::vector<std::uint8_t> hls_segment_audio(std::span<const std::uint8_t> body) {
  if (body.empty()) return {};
  // 0x47 is the sync byte that starts each transport stream packet.
  if (body[0] == 0x47) return ts_extract_audio(body);
  // Tags may follow one another, so this repeats until something else comes first. The size is
  // stored in four bytes of 7 bits each and leaves out the 10-byte header: size bytes 0, 0, 2, 1
  // give 2 * 128 + 1 = 257, so 267 bytes are skipped. A tag that claims more than the body holds
  // leaves no audio.
  while (body.size() >= 10 && body[0] == 'I' && body[1] == 'D' && body[2] == '3') {
    std::size_t size = (std::size_t{body[6] & 0x7Fu} << 21) | (std::size_t{body[7] & 0x7Fu} << 14) |
                       (std::size_t{body[8] & 0x7Fu} << 7) | std::size_t{body[9] & 0x7Fu};
    std::size_t skip = 10 + size;
    if (skip > body.size()) return {};
    body = body.subspan(skip);
  }
  return {body.begin(), body.end()};
}

Result<HlsBody> hls_fetch(const HlsClient& client, const std::string& address,
                          const CancelCheck& cancelled) {
  wrap::HttpOptions options;
  options.user_agent = USER_AGENT;
  options.connect_timeout = client.connect;
  options.timeout = client.request;
  options.max_body = HLS_BODY_MAX;
  options.ca_file = client.ca_file;
  options.truncate = true;
  auto stream = wrap::HttpStream::open(address, options, cancelled);
  if (!stream) return std::move(stream).take_error();
  long status = (*stream)->status();
  if (status < 200 || status > 299) return fail("the station answered " + status_text(status));
  HlsBody body;
  body.final_address = (*stream)->final_url();
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    auto n = (*stream)->read(buffer);
    if (!n) return std::move(n).take_error();
    if (*n == 0) break;
    body.bytes.insert(body.bytes.end(), buffer.begin(),
                      buffer.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  // Tested once more after the last read, so a cancelled request gives an error even when the body
  // seemed to end normally.
  if (cancelled && cancelled()) return fail("the request was cancelled");
  return body;
}

// Each pass sends the segments not yet sent, waits, and reloads the playlist. `next` is the
// sequence number after the last one sent, and it is the only link between passes, because the
// position of a segment in the list shifts as a live playlist moves on.
Status hls_segment_loop(const HlsClient& client, const std::string& playlist_address,
                        std::string base, HlsMedia playlist, HlsChannel::Sender& sender) {
  CancelCheck gone = [&sender] { return sender.receiver_gone(); };
  bool resume = false;
  int failures = 0;
  std::uint64_t next = 0;
  for (;;) {
    auto pass_start = Clock::now();
    std::uint64_t count = playlist.segments.size();
    // A live stream starts near its end: sequence 100 with 10 segments starts at 107, the last
    // three. An ended list starts at its first segment. When resuming, the start is `next`, and if
    // the list has already moved beyond it, playback goes on with the oldest segment listed.
    std::uint64_t start =
        resume ? next
               : playlist.media_sequence +
                     (playlist.ended ? 0
                                     : (count > HLS_LIVE_SEGMENTS ? count - HLS_LIVE_SEGMENTS : 0));
    next = start;
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t sequence = playlist.media_sequence + i;
      if (sequence < start) continue;
      auto address = wrap::resolve_url(base, playlist.segments[i]);
      if (!address) return std::move(address).take_error();
      auto body = hls_fetch(client, *address, gone);
      // Must come before the error test: a download broken off because the reader left is a quiet
      // end, not a failure to report.
      if (gone()) return {};
      if (!body) return std::move(body).take_error();
      if (!sender.send(hls_segment_audio(body->bytes))) return {};
      next = sequence + 1;
    }
    if (playlist.ended) return {};

    auto wait = hls_reload_wait(playlist.target_duration);
    // Time spent on downloading and on a full channel counts towards the wait, so slow passes do
    // not delay the reload further and let segments drop out of the list.
    auto spent = std::chrono::duration_cast<milliseconds>(Clock::now() - pass_start);
    if (spent < wait && sender.wait_receiver_gone(wait - spent)) return {};
    if (gone()) return {};

    auto reloaded = hls_fetch(client, playlist_address, gone);
    if (gone()) return {};
    if (!reloaded) {
      // Three failures in a row are tolerated and the fourth ends the stream; a successful reload
      // resets the count. After a tolerated failure the old list stays in use, and since all of it
      // was sent, the next pass only waits and tries again.
      if (failures == HLS_RELOAD_FAILURES) return std::move(reloaded).take_error();
      std::fprintf(stderr, "HLS playlist: %s\n", reloaded.error().c_str());
      ++failures;
    } else {
      HlsPlaylist parsed = hls_parse_playlist(fetch_text(*reloaded));
      failures = 0;
      if (parsed.is_master()) return fail(BAD_PLAYLIST);
      playlist = std::move(parsed.media);
      // The redirect target may differ on each reload, and relative segment addresses belong to
      // the address this list came from.
      base = reloaded->final_address;
    }
    std::uint64_t seq = playlist.media_sequence;
    // Decides whether the new list continues the old numbering. With `next` at 105, a list of 4
    // segments from 103 resumes and sends 105 and 106. If the station restarts its numbering at 0,
    // then 105 exceeds 0 + 4 + 2, so the next pass starts afresh near the end of the list.
    resume = seq <= next + HLS_RESUME_BEHIND &&
             next <= seq + playlist.segments.size() + HLS_RESUME_AHEAD;
  }
}

void hls_segment_thread(HlsClient client, std::string playlist_address, std::string base,
                        HlsMedia playlist, HlsChannel::Sender sender) {
  auto st =
      hls_segment_loop(client, playlist_address, std::move(base), std::move(playlist), sender);
  // The error is sent before the sender is destroyed on return, so the reader receives it ahead of
  // the closed channel.
  if (!st) sender.send(ReadError{st.error()});
}

Result<std::size_t> HlsReader::read(std::span<std::uint8_t> into) {
  // Segments without audio arrive as empty pieces and are passed over here, as returning 0 would
  // signal the end.
  while (pos_ >= piece_.size()) {
    HlsMessage message;
    switch (receiver_.receive(message, wait_)) {
      case HlsChannel::Got::Timeout:
        return fail(STOPPED_SENDING);
      case HlsChannel::Got::Closed:
        // The channel also closes after an error, so only a close without an earlier error message
        // counts as finished.
        finished_ = !failed_;
        return std::size_t{0};
      case HlsChannel::Got::Value:
        break;
    }
    if (auto* error = std::get_if<ReadError>(&message)) {
      failed_ = true;
      return fail(error->text);
    }
    piece_ = std::move(std::get<std::vector<std::uint8_t>>(message));
    pos_ = 0;
  }
  std::size_t n = std::min(into.size(), piece_.size() - pos_);
  if (n) std::memcpy(into.data(), piece_.data() + pos_, n);
  pos_ += n;
  return n;
}

// Only the variant playlist is fetched here, under the deadline for opening; segment errors reach
// the caller later, through the reader.
Result<std::unique_ptr<audio::ByteReader>> hls_open(const std::string& address,
                                                    std::string_view text,
                                                    const StreamOptions& config) {
  HlsClient client{config.connect, config.hls_request, config.ca_file};
  auto url = wrap::parse_url(address);
  if (!url) return std::move(url).take_error();

  HlsPlaylist playlist = hls_parse_playlist(text);
  std::string media_address = address;
  std::string base = address;
  if (playlist.is_master()) {
    auto candidates = hls_playable_variants(playlist.variants);
    // If no variant declares playable codecs, all are considered, since CODECS may just be absent.
    if (candidates.empty()) candidates = playlist.variants;
    const HlsVariant& chosen = candidates[hls_choose_variant(candidates)];
    auto resolved = wrap::resolve_url(address, chosen.address);
    if (!resolved) return std::move(resolved).take_error();
    HlsClient first = client;
    // The request gets no more than the time left for opening, but at least 1 ms, so the time-out
    // never becomes zero or negative. Only this copy is shortened; the thread keeps the full
    // request time.
    first.request = std::max(open_wait(client.request, config), std::chrono::milliseconds{1});
    auto body = hls_fetch(first, *resolved, [&config] { return open_late(config); });
    // A request stopped by the deadline fails like any other, so the clock is asked again to
    // choose the right text.
    if (!body) return fail(open_late(config) ? std::string(OPEN_TOO_LONG) : body.error());
    playlist = hls_parse_playlist(fetch_text(*body));
    if (playlist.is_master()) return fail(ONLY_PLAYLISTS);
    // Reloads use the address before redirects, while relative segments resolve against the
    // address after them.
    media_address = *resolved;
    base = body->final_address;
  }

  auto [sender, receiver] = HlsChannel::make(HLS_CHANNEL);
  try {
    std::thread(hls_segment_thread, client, media_address, base, std::move(playlist.media),
                std::move(sender))
        .detach();
  } catch (const std::system_error& e) {
    return fail(std::string(NO_THREAD) + ": " + e.what());
  }
  return std::unique_ptr<audio::ByteReader>(
      std::make_unique<HlsReader>(std::move(receiver), config.hls_piece_wait));
}

}  // namespace vd::durav::stream
