#pragma once
// Texts and constants of station streams.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vd::durav::stream {

inline constexpr const char* USER_AGENT = "VarnoDurav/1.0.9";
inline constexpr const char* ICY_HEADER = "Icy-MetaData: 1";
inline constexpr int MAX_PLAYLIST_LEVELS = 3;
inline constexpr std::size_t PLAYLIST_BODY_MAX = 262'144;
inline constexpr std::size_t ICY_HEAD_MAX = 32'768;
inline constexpr std::size_t SOCKET_BUFFER = 8'192;
inline constexpr std::size_t CHUNK_CHANNEL = 64;
inline constexpr std::size_t CHUNK_MAX = 8'192;
inline constexpr std::uint16_t DEFAULT_HTTP_PORT = 80;

inline constexpr std::size_t HLS_BODY_MAX = 20'000'000;
inline constexpr std::uint64_t HLS_MAX_BANDWIDTH = 320'000;
inline constexpr std::size_t HLS_CHANNEL = 4;
inline constexpr std::uint64_t HLS_LIVE_SEGMENTS = 3;
inline constexpr double HLS_DEFAULT_TARGET = 6.0;
inline constexpr int HLS_RELOAD_FAILURES = 3;
inline constexpr std::uint64_t HLS_RESUME_BEHIND = 50;
inline constexpr std::uint64_t HLS_RESUME_AHEAD = 2;

inline constexpr const char* TOO_MANY_PLAYLISTS = "too many nested playlists";
inline constexpr const char* NO_HOST = "no host";
inline constexpr const char* NO_HOST_FOUND = "host not found";
inline constexpr const char* PLAYLIST_EMPTY = "the station's playlist is empty";
inline constexpr const char* STOPPED_SENDING = "the station stopped sending";
inline constexpr const char* ONLY_PLAYLISTS = "the station lists only other playlists";
inline constexpr const char* BAD_PLAYLIST = "bad playlist";
inline constexpr const char* UNEXPECTED_END = "the stream ended inside a metadata block";
inline constexpr const char* NO_THREAD = "could not start the stream reader";
inline constexpr const char* OPEN_TOO_LONG = "the station did not answer in time";

// Waits of one stream and the CA bundle for https; tests shorten the waits and bring their own CA.
struct StreamOptions {
  std::chrono::milliseconds connect{10'000};
  // Raw request's socket reads; also the wait for the head of a normal request.
  std::chrono::milliseconds read{10'000};
  std::chrono::milliseconds chunk_wait{10'000};
  std::chrono::milliseconds hls_request{15'000};
  std::chrono::milliseconds hls_piece_wait{30'000};
  // PEM bundle used instead of the system store; empty: the system store.
  std::string ca_file;
  // When set, the whole open (every request, the raw fallback, playlists) fails with
  // OPEN_TOO_LONG once this passes, and its connection is closed.
  std::optional<std::chrono::steady_clock::time_point> open_by;
};

}  // namespace vd::durav::stream
