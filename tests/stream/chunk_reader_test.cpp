/*
 * Checks that inline titles are cut out of a chunked body while the audio comes through byte for
 * byte, and that ends, errors, silence and a dropped reader are told apart. The tests make a
 * channel, move its receiver into a ChunkReader and supply the sender directly, from a Feeder
 * thread or from the real fetch thread. Titles reach the test through the sink during the read
 * that passes their block. The sender's lifetime matters: closing it ends the body, while keeping
 * it open turns a quiet channel into a timeout.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <thread>
#include <vector>

#include "durav/stream/chunk_reader.h"

namespace vd::durav::stream {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

struct Recorded {
  std::vector<std::string> titles;
  // The sink holds a pointer to this object, so a Recorded has to be declared before the reader
  // that uses it and must not move.
  TitleSink sink(std::string name = "Station") {
    return TitleSink{std::move(name), [this](const std::string& t) { titles.push_back(t); }};
  }
};

// The first byte counts units of 16 bytes, and zeros pad the text to fill them. A text of 20 bytes
// gives (20 + 15) / 16 = 2, so the block is 1 + 32 bytes; an empty text gives one zero byte. Texts
// must stay within 255 * 16 bytes to fit the count.
Bytes metadata_block(const std::string& text) {
  std::size_t len = (text.size() + 15) / 16;
  Bytes out(1 + len * 16, 0);
  out[0] = static_cast<std::uint8_t>(len);
  for (std::size_t i = 0; i < text.size(); ++i) out[1 + i] = static_cast<std::uint8_t>(text[i]);
  return out;
}

// Sends `wire` cut at random points from its own thread, then closes the channel.
struct Feeder {
  std::thread thread;
  Feeder(ChunkChannel::Sender sender, Bytes wire, unsigned seed) {
    thread = std::thread([s = std::move(sender), wire = std::move(wire), seed]() mutable {
      std::mt19937 rng(seed);
      std::size_t at = 0;
      while (at < wire.size()) {
        std::size_t n = std::min<std::size_t>(wire.size() - at, 1 + rng() % CHUNK_MAX);
        if (!s.send(Bytes(wire.begin() + at, wire.begin() + at + n))) return;
        at += n;
      }
    });
  }
  ~Feeder() { thread.join(); }
};

TEST(ChunkReader, RandomChunkingKeepsAudioAndTitles) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 rng(seed);
    std::uint64_t metaint = 1 + rng() % 5000;
    const std::vector<std::string> titles = {"A - One", "A - One", "", "B - Two", "A - One", "-"};
    Bytes audio, wire;
    std::size_t blocks = 20 + rng() % 20;
    for (std::size_t b = 0; b < blocks; ++b) {
      for (std::uint64_t i = 0; i < metaint; ++i) {
        auto v = static_cast<std::uint8_t>(rng());
        audio.push_back(v);
        wire.push_back(v);
      }
      // Blocks go in threes: two carry the same title and the third is empty. Blocks 0 and 1 send
      // titles[0], block 3 starts titles[1], and block 18 wraps to titles[0] again.
      std::string text = b % 3 == 2 ? "" : "StreamTitle='" + titles[(b / 3) % titles.size()] + "';";
      auto block = metadata_block(text);
      wire.insert(wire.end(), block.begin(), block.end());
    }
    // A partial audio run at the end, no block after it.
    for (int i = 0; i < 7; ++i) audio.push_back(9), wire.push_back(9);

    auto [tx, rx] = ChunkChannel::make(CHUNK_CHANNEL);
    Recorded rec;
    ChunkReader reader(std::move(rx), metaint, rec.sink(), 5s);
    Feeder feeder(std::move(tx), wire, seed);
    Bytes got;
    std::uint8_t buf[3000];
    for (;;) {
      std::size_t want = 1 + rng() % sizeof buf;
      auto n = reader.read(std::span(buf, want));
      ASSERT_TRUE(n.ok()) << n.error();
      if (*n == 0) break;
      got.insert(got.end(), buf, buf + *n);
    }
    EXPECT_EQ(got, audio) << "seed " << seed;
    // Repeats are reported once; the empty title and "-" become the last title but are not shown.
    std::vector<std::string> expected;
    // Blocks 0 to 17 give A - One, B - Two, A - One; block 18 reports A - One once more because
    // "-" came in between.
    std::string last;
    for (std::size_t b = 0; b < blocks; ++b) {
      if (b % 3 == 2) continue;
      const auto& t = titles[(b / 3) % titles.size()];
      if (t == last) continue;
      last = t;
      if (t != "" && t != "-") expected.push_back(t);
    }
    EXPECT_EQ(rec.titles, expected) << "seed " << seed;
  }
}

TEST(ChunkReader, ReadsNeverCrossABlockOrAChunk) {
  auto [tx, rx] = ChunkChannel::make(CHUNK_CHANNEL);
  Recorded rec;
  ChunkReader reader(std::move(rx), 16000, rec.sink(), 5s);
  Bytes first(10000, 1), second(6000, 2);
  auto block = metadata_block("StreamTitle='X - Y';");
  second.insert(second.end(), block.begin(), block.end());
  second.push_back(3);
  ASSERT_TRUE(tx.send(first));
  ASSERT_TRUE(tx.send(second));
  { auto drop = std::move(tx); }
  Bytes buf(20000);
  EXPECT_EQ(reader.read(buf).value(), 10000u);
  EXPECT_EQ(reader.read(buf).value(), 6000u);
  EXPECT_TRUE(rec.titles.empty());
  // This read consumes the block before it returns the one audio byte behind it, and only then is
  // the title reported.
  EXPECT_EQ(reader.read(buf).value(), 1u);
  EXPECT_EQ(buf[0], 3);
  EXPECT_EQ(rec.titles, std::vector<std::string>{"X - Y"});
  EXPECT_EQ(reader.read(buf).value(), 0u);
}

TEST(ChunkReader, EndsErrorsAndTimeouts) {
  {
    auto [tx, rx] = ChunkChannel::make(4);
    ChunkReader reader(std::move(rx), 0, {}, 5s);
    std::string text = "StreamTitle='kept';";
    ASSERT_TRUE(tx.send(Bytes(text.begin(), text.end())));
    // The error queues behind the data, so the first read still returns the text.
    ASSERT_TRUE(tx.send(ReadError{"connection reset"}));
    Bytes buf(100);
    EXPECT_EQ(reader.read(buf).value(), text.size());  // interval 0: untouched
    auto err = reader.read(buf);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error(), "connection reset");
  }
  {
    auto [tx, rx] = ChunkChannel::make(4);
    ChunkReader reader(std::move(rx), 4, {}, 5s);
    ASSERT_TRUE(tx.send(Bytes{1, 2, 3, 4, 2, 'S', 't'}));  // block of 32 bytes cut short
    { auto drop = std::move(tx); }
    Bytes buf(100);
    EXPECT_EQ(reader.read(buf).value(), 4u);
    auto err = reader.read(buf);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error(), UNEXPECTED_END);
  }
  {
    // tx stays alive in this scope, so the reader waits on an open, silent channel until its 50 ms
    // run out.
    auto [tx, rx] = ChunkChannel::make(4);
    ChunkReader reader(std::move(rx), 0, {}, 50ms);
    Bytes buf(100);
    auto start = std::chrono::steady_clock::now();
    auto err = reader.read(buf);
    ASSERT_FALSE(err.ok());
    EXPECT_EQ(err.error(), STOPPED_SENDING);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  }
}

TEST(ChunkReader, FetchThreadStopsWhenReaderIsDropped) {
  // A body that never ends; the thread must end at its next send once the reader is gone.
  class Endless final : public BodyReader {
  public:
    Result<std::size_t> read(std::span<std::uint8_t> into) override {
      if (cancelled_ && cancelled_()) return std::size_t{0};
      std::fill(into.begin(), into.end(), 7);
      return into.size();
    }
    void set_cancel(CancelCheck c) override { cancelled_ = std::move(c); }
    CancelCheck cancelled_;
  };
  auto [tx, rx] = ChunkChannel::make(CHUNK_CHANNEL);
  std::thread t(stream_fetch_thread, std::make_unique<Endless>(), std::move(tx));
  {
    ChunkReader reader(std::move(rx), 0, {}, 5s);
    // Twice the chunk size, so a result of CHUNK_MAX shows that a read stops at one chunk even
    // with room left.
    Bytes buf(CHUNK_MAX * 2);
    auto n = reader.read(buf);
    ASSERT_TRUE(n.ok());
    EXPECT_EQ(*n, CHUNK_MAX);
  }
  t.join();
}

}  // namespace
}  // namespace vd::durav::stream
