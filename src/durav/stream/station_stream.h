#pragma once
// Station streams: turns a station address into a byte stream for the player's decoder. Direct
// streams (also old "ICY 200 OK" servers), M3U/PLS playlists nested up to three deep, and HTTP
// Live Streaming.

#include <functional>
#include <memory>
#include <string>

#include "audio/byte_reader.h"
#include "durav/stream/constants.h"
#include "util/result.h"

namespace vd::durav::stream {

// Where in-band song titles go. The player builds it with the station's name and a callback
// that records the title for its generation and queue entry. report() runs on the thread that
// reads the stream (the player thread).
struct TitleSink {
  std::string station_name;
  std::function<void(const std::string& title)> record;

  // Passes the title on when it is worth showing (is_song_title), drops it otherwise.
  void report(const std::string& title) const;
};

struct StationStream {
  std::unique_ptr<audio::ByteReader> reader;
  // The answer's Content-Type; empty for HTTP Live Streaming and when the answer had none.
  std::string content_type;
};

// Player thread; blocks while it connects. Starts one detached reader thread for the stream,
// which ends by itself once the returned reader is dropped or the stream ends.
Result<StationStream> open_station_stream(const std::string& address, TitleSink sink,
                                          const StreamOptions& config = {});

}  // namespace vd::durav::stream
