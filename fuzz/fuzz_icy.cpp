// ICY answer heads and metadata blocks, and the chunk reader's metadata removal.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "durav/stream/chunk_reader.h"
#include "durav/stream/icy.h"

using namespace vd::durav::stream;

// Tries the input as a metadata block, as an answer head with a body, and as chunked audio with
// metadata inside. For the last, the channel is filled and its sender dropped before reading
// starts, all on one thread.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> bytes(data, data + size);
  (void)parse_icy_title(bytes);

  // The second argument runs from 1 to 13, so it is not zero even for empty input.
  BufferedReader reader(std::make_unique<MemorySource>(bytes, size % 13 + 1));
  if (auto head = read_icy_head(reader); head.ok()) {
    (void)is_song_title(head->content_type, "station");
    std::uint8_t buf[512];
    while (true) {
      auto n = reader.read(buf);
      if (!n.ok() || *n == 0) break;
    }
  }

  // The whole input as a stream with a small metadata interval.
  auto [tx, rx] = ChunkChannel::make(CHUNK_CHANNEL);
  std::size_t at = 0;
  for (std::size_t sent = 0; at < size && sent < CHUNK_CHANNEL; ++sent) {
    // The input sets its own chunk sizes, 1 to 64 bytes: a byte of 130 gives 1 + 2 = 3.
    std::size_t n = std::min<std::size_t>(size - at, 1 + (data[at] % 64));
    tx.send(std::vector<std::uint8_t>(data + at, data + at + n));
    at += n;
  }
  { auto done = std::move(tx); }
  TitleSink sink{"station", [](const std::string& t) { (void)is_song_title(t, "station"); }};
  ChunkReader chunks(std::move(rx), size ? 1 + data[0] % 32 : 1, std::move(sink),
                     std::chrono::milliseconds(1));
  std::uint8_t out[100];
  while (true) {
    auto n = chunks.read(out);
    if (!n.ok() || *n == 0) break;
  }
  return 0;
}
