/*
 * Moves a station's body from a network thread to the player thread and takes the song titles out
 * on the way. The fetch thread sends freshly allocated chunks through a channel; the reader keeps
 * the current chunk and a position in it, so a chunk may serve several reads. Audio and metadata
 * alternate at a fixed distance, so every raw byte must pass through the same counter for the two
 * sides to stay aligned. Closing the channel marks the end, while errors travel as messages.
 */
#include "durav/stream/chunk_reader.h"

#include <algorithm>
#include <cstring>

#include "durav/stream/icy.h"

namespace vd::durav::stream {

void TitleSink::report(const std::string& title) const {
  if (record && is_song_title(title, station_name)) record(title);
}

void stream_fetch_thread(std::unique_ptr<BodyReader> body, ChunkChannel::Sender sender) {
  // The check refers to the sender parameter, so the body must be gone before the sender is; the
  // reset at the end ensures that order.
  body->set_cancel([&sender] { return sender.receiver_gone(); });
  for (;;) {
    std::vector<std::uint8_t> buffer(CHUNK_MAX, 0);
    auto n = body->read(buffer);
    if (!n) {
      sender.send(ReadError{n.error()});
      break;
    }
    if (*n == 0) break;
    buffer.resize(*n);
    if (!sender.send(std::move(buffer))) break;
  }
  // The body goes before the sender, so the connection is closed when the reader sees the end.
  body.reset();
}

ChunkReader::ChunkReader(ChunkChannel::Receiver receiver, std::uint64_t metaint, TitleSink sink,
                         std::chrono::milliseconds wait)
    : receiver_(std::move(receiver)),
      metaint_(metaint),
      left_(metaint),
      sink_(std::move(sink)),
      wait_(wait) {}

Result<std::size_t> ChunkReader::read_raw(std::span<std::uint8_t> into) {
  // A loop, because an empty chunk must not look like the end of the stream, which callers
  // recognise by 0.
  while (pos_ >= chunk_.size()) {
    ChunkMessage message;
    switch (receiver_.receive(message, wait_)) {
      case ChunkChannel::Got::Timeout:
        return fail(STOPPED_SENDING);
      case ChunkChannel::Got::Closed:
        return std::size_t{0};
      case ChunkChannel::Got::Value:
        break;
    }
    if (auto* error = std::get_if<ReadError>(&message)) return fail(error->text);
    chunk_ = std::move(std::get<std::vector<std::uint8_t>>(message));
    pos_ = 0;
  }
  std::size_t n = std::min(into.size(), chunk_.size() - pos_);
  if (n) std::memcpy(into.data(), chunk_.data() + pos_, n);
  pos_ += n;
  return n;
}

Status ChunkReader::read_exact(std::span<std::uint8_t> into) {
  while (!into.empty()) {
    auto n = read_raw(into);
    if (!n) return std::move(n).take_error();
    if (*n == 0) return fail(UNEXPECTED_END);
    into = into.subspan(*n);
  }
  return {};
}

Result<std::size_t> ChunkReader::read(std::span<std::uint8_t> into) {
  if (metaint_ == 0) return read_raw(into);
  // An empty request returns here, before it could wait for a chunk or consume a length byte.
  if (into.empty()) return std::size_t{0};
  if (left_ == 0) {
    std::uint8_t length = 0;
    auto got = read_raw(std::span(&length, 1));
    if (!got) return got;
    if (*got == 0) return std::size_t{0};
    // The length byte counts units of 16 bytes: 3 means a 48-byte block, and 0 an empty block that
    // leaves the last title as it was.
    std::vector<std::uint8_t> block(std::size_t{length} * 16);
    auto st = read_exact(block);
    if (!st) return std::move(st).take_error();
    // The title is remembered even if the sink filters it out. An empty title also replaces the
    // last one, so a song that returns after it is reported again.
    if (auto title = parse_icy_title(block); title && *title != last_title_) {
      last_title_ = *title;
      sink_.report(*title);
    }
    left_ = metaint_;
  }
  // Never reads past the next length byte: with a metaint of 16000 and 12288 bytes already
  // delivered, a 4096-byte request gets at most 3712.
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), left_));
  auto k = read_raw(into.first(want));
  if (!k) return k;
  left_ -= *k;
  return k;
}

}  // namespace vd::durav::stream
