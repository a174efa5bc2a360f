/*
 * Follows a station address until it reaches something playable. Each round requests the address,
 * with a raw retry for old servers, and looks at the answer's type. A direct stream goes to a
 * detached fetch thread that feeds the returned reader through a channel. A playlist is read whole
 * on the calling thread, then either opens as HTTP Live Streaming or gives the address for the
 * next round.
 */
#include "durav/stream/station_stream.h"

#include <chrono>
#include <system_error>
#include <thread>

#include "durav/stream/chunk_reader.h"
#include "durav/stream/hls.h"
#include "durav/stream/playlist.h"
#include "durav/stream/request.h"
#include "durav/stream/text.h"

namespace vd::durav::stream {
namespace {

// Tries the normal request first and the raw one only after it fails. If both fail, the error
// holds both reasons; a passed deadline replaces them.
Result<StationResponse> request_any(const std::string& address, const StreamOptions& config) {
  auto response = request_station(address, config);
  if (response) return response;
  if (open_late(config)) return fail(OPEN_TOO_LONG);
  // Old ICY servers only; upper-case schemes and https are never retried raw.
  if (address.rfind("http://", 0) != 0) return response;
  auto legacy = legacy_icy_request(address, config);
  if (legacy) return legacy;
  if (open_late(config)) return fail(OPEN_TOO_LONG);
  return fail(response.error() + " (legacy: " + legacy.error() + ")");
}

// The player thread waits here, so a playlist that stops arriving fails after the read time-out
// without progress, or at the open's deadline, instead of blocking it.
Result<std::string> read_playlist_body(BodyReader& body, const StreamOptions& config) {
  using Clock = std::chrono::steady_clock;
  auto last = Clock::now();
  bool stalled = false;
  // The flag is needed because a cancelled read can return 0 bytes, just like the end of the body.
  // The callback refers to locals of this function, so it must not be called after the return: it
  // is cleared on success, and open_station_stream drops the body straight after either outcome.
  body.set_cancel([&] { return stalled = Clock::now() - last > config.read || open_late(config); });
  std::string text;
  std::vector<std::uint8_t> buffer(16 * 1024);
  // A longer body is cut at the limit, not refused, so an endless answer can't fill memory.
  while (text.size() < PLAYLIST_BODY_MAX) {
    std::size_t want = std::min(buffer.size(), PLAYLIST_BODY_MAX - text.size());
    auto n = body.read(std::span(buffer).first(want));
    if (!n) return std::move(n).take_error();
    // Comes before the check for 0 bytes; otherwise a stalled playlist would pass as a complete,
    // shorter one.
    if (stalled) return fail(open_late(config) ? OPEN_TOO_LONG : STOPPED_SENDING);
    if (*n == 0) break;
    text.append(reinterpret_cast<const char*>(buffer.data()), *n);
    last = Clock::now();
  }
  body.set_cancel({});
  return utf8_lossy(text);
}

Result<StationStream> start_plain(StationResponse response, TitleSink sink,
                                  const StreamOptions& config) {
  auto [sender, receiver] = ChunkChannel::make(CHUNK_CHANNEL);
  try {
    // Only the body and the sender move to the thread; metaint and content_type are still used
    // below. std::thread throws when the system can't start one, which becomes an ordinary error
    // here.
    std::thread(stream_fetch_thread, std::move(response.body), std::move(sender)).detach();
  } catch (const std::system_error& e) {
    return fail(std::string(NO_THREAD) + ": " + e.what());
  }
  StationStream out;
  out.reader = std::make_unique<ChunkReader>(std::move(receiver), response.metaint, std::move(sink),
                                             config.chunk_wait);
  out.content_type = std::move(response.content_type);
  return out;
}

}  // namespace

Result<StationStream> open_station_stream(const std::string& station_address, TitleSink sink,
                                          const StreamOptions& config) {
  std::string address = station_address;
  for (int level = 0;; ++level) {
    // The count starts at 0 for the station's own address, so a limit of 3 allows four requests.
    // It also ends playlists that point at each other.
    if (level > MAX_PLAYLIST_LEVELS) return fail(TOO_MANY_PLAYLISTS);
    auto response = request_any(address, config);
    if (!response) return std::move(response).take_error();
    if (!sniff_playlist_type(response->content_type, response->final_address))
      return start_plain(std::move(response.value()), std::move(sink), config);

    auto text = read_playlist_body(*response->body, config);
    std::string final_address = response->final_address;
    // Closes the playlist's connection before the next address is requested.
    response->body.reset();
    if (!text) return std::move(text).take_error();
    // Tags with this prefix belong to HTTP Live Streaming; a simple M3U has just #EXTM3U and
    // #EXTINF. This must come before playlist_first_stream, which would take a media segment for
    // the station.
    if (text->find("#EXT-X-") != std::string::npos) {
      auto reader = hls_open(final_address, *text, config);
      if (!reader) return std::move(reader).take_error();
      return StationStream{std::move(reader.value()), {}};
    }
    auto next = playlist_first_stream(*text, final_address);
    if (!next) return std::move(next).take_error();
    address = std::move(next.value());
  }
}

}  // namespace vd::durav::stream
