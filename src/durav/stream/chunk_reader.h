#pragma once
// The plain-stream path: a detached fetch thread pushes the body in chunks into a bounded
// channel; ChunkReader, owned by the player thread, takes them out and removes ICY metadata
// blocks, reporting each new song title once.

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "audio/byte_reader.h"
#include "durav/stream/body.h"
#include "durav/stream/channel.h"
#include "durav/stream/station_stream.h"

namespace vd::durav::stream {

struct ReadError {
  std::string text;
};
using ChunkMessage = std::variant<std::vector<std::uint8_t>, ReadError>;
using ChunkChannel = Channel<ChunkMessage>;

// Thread body: reads the body in pieces of at most CHUNK_MAX bytes and sends them until the end of
// the body, a read error (sent on) or the receiver is gone. Drops the body and the sender at the
// end.
void stream_fetch_thread(std::unique_ptr<BodyReader> body, ChunkChannel::Sender sender);

class ChunkReader final : public audio::ByteReader {
public:
  ChunkReader(ChunkChannel::Receiver receiver, std::uint64_t metaint, TitleSink sink,
              std::chrono::milliseconds wait = std::chrono::milliseconds(10'000));

  // Audio bytes only; 0 at the end of the stream. Player thread.
  Result<std::size_t> read(std::span<std::uint8_t> into) override;
  // Bytes as they arrived, metadata included.
  Result<std::size_t> read_raw(std::span<std::uint8_t> into);

private:
  Status read_exact(std::span<std::uint8_t> into);

  ChunkChannel::Receiver receiver_;
  std::vector<std::uint8_t> chunk_;
  std::size_t pos_ = 0;
  std::uint64_t metaint_;
  std::uint64_t left_;
  std::string last_title_;
  TitleSink sink_;
  std::chrono::milliseconds wait_;
};

}  // namespace vd::durav::stream
