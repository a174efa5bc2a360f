/*
 * Opens audio from files and from byte streams and compares the decoded samples, or the failure
 * text, with what is expected. Most fixtures are WAV files with a computed pattern, whose value
 * for a frame and channel can be worked out again for an exact comparison, or tones made with
 * ffmpeg. Whatever the source's channels, the decoder gives interleaved stereo floats, so sizes
 * are twice the number of frames. The stream tests feed the decoder from a fake reader. The last
 * tests measure how much memory a source with absurd claims can make the process use.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>

#include "audio/decoder.h"
#include "audio/downmix.h"
#include "audio/source.h"
#include "audio/source_texts.h"
#include "fixtures.h"
#include "support/peak_memory.h"
#include "support/temp_dir.h"

namespace vd::audio {
namespace {

using test::TempDir;

// decode_to_f32 adds to `out` and tells whether there is more. On a failure the samples gathered
// so far are still returned, and the text goes into `error`, which is left as it was on success.
std::vector<float> decode_all(TrackDecoder& d, std::string* error = nullptr) {
  std::vector<float> out;
  // The bound keeps a decoder that never reports its end from hanging the test.
  for (int guard = 0; guard < 1000000; ++guard) {
    auto more = d.decode_to_f32(out);
    if (!more) {
      if (error) *error = more.error();
      break;
    }
    if (!*more) break;
  }
  return out;
}

// Gives null after a failure has been recorded, so callers check the pointer before they use it.
std::unique_ptr<TrackDecoder> open_ok(const std::filesystem::path& p) {
  auto d = describe_file_error(p.string());
  EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error());
  return d.ok() ? std::move(*d) : nullptr;
}

std::string open_error(const std::string& path) {
  auto d = describe_file_error(path);
  // A source that opens gives a text that no expected failure matches.
  return d.ok() ? "(opened)" : d.error();
}

// Bytes in chunks, then an optional failure; stands in for a station stream.
class FakeReader final : public ByteReader {
public:
  // `step` is the most one read returns, which lets a test choose where the chunks break.
  FakeReader(std::string bytes, std::size_t step = 4096, std::string error = {})
      : bytes_(std::move(bytes)), step_(step), error_(std::move(error)) {}
  Result<std::size_t> read(std::span<std::uint8_t> into) override {
    // Once the bytes are used up, a reader with an error text fails on each further read; without
    // one it returns 0, the normal end.
    if (pos_ >= bytes_.size()) {
      if (!error_.empty()) return fail(error_);
      return std::size_t{0};
    }
    // The smallest of the room offered, the step and what is left. With 1000 bytes and a step of
    // 777, two large reads give 777 and 223.
    std::size_t n = std::min({into.size(), step_, bytes_.size() - pos_});
    std::copy_n(bytes_.data() + pos_, n, into.data());
    pos_ += n;
    return n;
  }

private:
  std::string bytes_;
  std::size_t pos_ = 0;
  std::size_t step_;
  std::string error_;
};

std::string stream_error(std::string bytes, std::string type = {}, std::string error = {}) {
  auto d = describe_stream_error(std::make_unique<FakeReader>(std::move(bytes), 4096, error), type);
  return d.ok() ? "(opened)" : d.error();
}

TEST(SourceOpening, FileFailureTexts) {
  TempDir dir;
  dir.write("plain.txt", "not audio");
  dir.write("song.M4P", "whatever");
  dir.write("empty.mp3", "");
  dir.write("text.mp3", std::string(5000, 'x'));
  // Opening a pipe without a writer would block, so it has to be refused by its file type first.
  mkfifo((dir / "pipe.mp3").c_str(), 0600);
  std::filesystem::create_directory(dir / "folder.mp3");
  // With `prefix`, only the start is compared, because the rest is the library's own wording. The
  // missing .m4p shows an order: the extension is judged before the file is looked for, so it is
  // called copy-protected and not missing.
  struct Case {
    std::string path, expected;
    bool prefix = false;
  } cases[] = {
      {(dir / "missing.mp3").string(), "file not found"},
      {(dir / "song.M4P").string(), "this file is copy-protected"},
      {(dir / "nothere.m4p").string(), "this file is copy-protected"},
      {(dir / "plain.txt" / "under.mp3").string(), "Not a directory"},
      {(dir / "pipe.mp3").string(), "not a regular file"},
      {(dir / "folder.mp3").string(), "not a regular file"},
      {(dir / "empty.mp3").string(), "unrecognised audio format: ", true},
      {(dir / "text.mp3").string(), "unrecognised audio format: ", true},
  };
  for (const auto& c : cases) {
    std::string got = open_error(c.path);
    if (c.prefix)
      EXPECT_EQ(got.rfind(c.expected, 0), 0u) << c.path << ": " << got;
    else
      EXPECT_EQ(got, c.expected) << c.path;
  }
}

TEST(SourceOpening, Extensions) {
  EXPECT_EQ(file_extension("/a/b.M4P"), "m4p");
  EXPECT_EQ(file_extension("/a.dir/noext"), "");
  // A leading dot marks a hidden file and does not start an extension.
  EXPECT_EQ(file_extension("/a/.hidden"), "");
  EXPECT_EQ(file_extension("/a/x.tar.GZ"), "gz");
  // The single byte E9 is not valid UTF-8 and becomes the replacement character U+FFFD, so the
  // result is valid text.
  EXPECT_EQ(file_extension("/a/x.\xE9"), "\xEF\xBF\xBD");
}

TEST(SourceOpening, AacFramePairScan) {
  // Builds an ADTS frame that is all zero after its header. The 13-bit length is spread over three
  // bytes: 2 bits, 8 bits, then 3 bits at the top of the last. For 100 these are 0, 12 and 4.
  // `len` must be at least 6, since six header bytes are written.
  auto frame = [](std::size_t len) {
    std::string f(len, '\0');
    f[0] = '\xFF';
    f[1] = '\xF1';
    f[2] = '\x50';
    f[3] = static_cast<char>(0x80 | ((len >> 11) & 3));
    f[4] = static_cast<char>((len >> 3) & 0xFF);
    f[5] = static_cast<char>(((len & 7) << 5) | 0x1F);
    return f;
  };
  auto scan = [](const std::string& s) {
    return has_aac_frame_pair(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  // The length in the first header must lead exactly to the second header; a lone sync word is too
  // common in other data to prove anything.
  EXPECT_TRUE(scan(frame(100) + frame(100)));
  // The search may start anywhere: here the first header stands at byte 4.
  EXPECT_TRUE(scan("junk" + frame(64) + frame(64)));
  EXPECT_FALSE(scan(frame(100)));                            // no second header
  EXPECT_FALSE(scan(frame(100) + std::string(100, 'a')));    // second is not a header
  EXPECT_FALSE(scan(frame(100) + frame(100).substr(0, 5)));  // too short after the first
  EXPECT_FALSE(scan(""));
  EXPECT_FALSE(scan("\xFF\xF1"));
}

TEST(SourceOpening, StreamClassification) {
  EXPECT_EQ(stream_error(""), "the station sent no data");
  // A failure before the first byte gets the "stream: " prefix, while a silent end counts as no
  // data.
  EXPECT_EQ(stream_error("", "", "timed out"), "stream: timed out");
  EXPECT_EQ(stream_error("<!DOCTYPE html><html><body>gone</body></html>"),
            "the station sent a web page instead of audio");
  // Leading blanks and upper case do not hide a page, and the audio content type does not overrule
  // what the bytes show.
  EXPECT_EQ(stream_error("  <HTML><body>x</body>", "audio/mpeg"),
            "the station sent a web page instead of audio");
  // Three bytes: no page found; the content type picks the probe, which then fails.
  EXPECT_EQ(stream_error("<ht", "audio/aac").rfind("unrecognised audio format: ", 0), 0u);
  EXPECT_EQ(stream_error("<ht", "audio/mpeg").rfind("unrecognised audio format: ", 0), 0u);
  // A read failure after the prefix surfaces as the reader's own text.
  EXPECT_EQ(stream_error(std::string(9000, 'z'), "", "connection reset"),
            "unrecognised audio format: connection reset");
}

TEST(Decoder, WavMatchesItsSamples) {
  TempDir dir;
  const std::size_t frames = 30000;
  test::write_wav((dir / "a.wav").string(), frames);
  auto d = open_ok(dir / "a.wav");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->sample_rate(), 44100u);
  auto out = decode_all(*d);
  ASSERT_EQ(out.size(), frames * 2);
  // Exact comparison is right here: dividing a 16-bit value by 32768, a power of two, loses
  // nothing in a float.
  for (std::size_t i = 0; i < frames; ++i)
    for (int c = 0; c < 2; ++c) ASSERT_EQ(out[i * 2 + c], test::pattern(i, c) / 32768.0f) << i;
  EXPECT_EQ(d->description(), "pcm_s16le 44100 Hz (FFmpeg)");
  // After the end it stays at the end.
  std::vector<float> more;
  // A further call reports the end again instead of an error, and adds no samples.
  auto again = d->decode_to_f32(more);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  EXPECT_TRUE(more.empty());
}

TEST(Decoder, SampleFormatsGiveTheSameSamples) {
  // The 16-bit pattern through the packed and planar forms of 16-bit, 32-bit and float samples,
  // mono and stereo: every one decodes to the WAV's values exactly.
  TempDir dir;
  // Not a multiple of 4096, the usual block length of ffmpeg's ALAC encoder, so the last block is
  // a short one and its true length must be respected.
  const std::size_t frames = 5001;
  struct Case {
    const char* file;
    std::vector<std::string> codec;
  };
  const Case cases[] = {
      {"s32.wav", {"-c:a", "pcm_s32le"}},
      {"f32.wav", {"-c:a", "pcm_f32le"}},
      {"s16p.m4a", {"-c:a", "alac", "-sample_fmt", "s16p"}},
      {"s32p.m4a", {"-c:a", "alac", "-sample_fmt", "s32p"}},
      {"fltp.wv", {"-c:a", "wavpack", "-sample_fmt", "fltp"}},
  };
  // The mono runs matter because a planar and a packed layout are the same in memory with one
  // channel and differ with two.
  for (int channels : {1, 2}) {
    const std::string wav = (dir / ("in" + std::to_string(channels) + ".wav")).string();
    test::write_wav(wav, frames, channels);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.file) + " " + std::to_string(channels));
      const auto path = dir / (std::to_string(channels) + c.file);
      std::vector<std::string> args = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wav};
      args.insert(args.end(), c.codec.begin(), c.codec.end());
      args.push_back(path.string());
      ASSERT_TRUE(test::run_program(args));
      auto d = open_ok(path);
      ASSERT_TRUE(d);
      auto out = decode_all(*d);
      ASSERT_EQ(out.size(), frames * 2);
      // Widening keeps the value: a 16-bit v becomes v * 65536 in 32 bits, and divided by 2^31
      // that is v / 32768 again. A mono file gives channel 0 on both sides.
      for (std::size_t i = 0; i < frames; ++i)
        for (int ch = 0; ch < 2; ++ch)
          ASSERT_EQ(out[i * 2 + ch], test::pattern(i, channels == 1 ? 0 : ch) / 32768.0f) << i;
    }
  }
}

TEST(Decoder, ChannelMapping) {
  TempDir dir;
  test::write_wav((dir / "mono.wav").string(), 1000, 1, 22050);
  test::write_wav((dir / "six.wav").string(), 1000, 6, 48000);
  auto mono = open_ok(dir / "mono.wav");
  ASSERT_TRUE(mono);
  auto m = decode_all(*mono);
  ASSERT_EQ(m.size(), 2000u);
  // The rate stays that of the file: 1000 frames at 22050 Hz come out as 1000 frames, not
  // resampled.
  EXPECT_EQ(mono->sample_rate(), 22050u);
  for (std::size_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(m[2 * i], test::pattern(i, 0) / 32768.0f);
    ASSERT_EQ(m[2 * i + 1], m[2 * i]);
  }
  // Six channels without a channel mask are read as 5.1: FL FR FC LFE BL BR.
  auto six = open_ok(dir / "six.wav");
  ASSERT_TRUE(six);
  auto s = decode_all(*six);
  ASSERT_EQ(s.size(), 2000u);
  // Left takes the front at 1 and the centre and one back channel at MIX_LEVEL each, so dividing
  // by 1 + 2 * MIX_LEVEL keeps the sum at 1. With a level of 0.5 the front would get 0.5 and the
  // two others 0.25 each.
  const float front = 1.0f / (1.0f + 2 * MIX_LEVEL), other = MIX_LEVEL * front;
  auto at = [](std::size_t i, int c) { return test::pattern(i, c) / 32768.0f; };
  for (std::size_t i = 0; i < 1000; ++i) {
    // Channel 3, the LFE, is missing from both sums because it is left out of the mix.
    ASSERT_NEAR(s[2 * i], front * at(i, 0) + other * (at(i, 2) + at(i, 4)), 1e-6f) << i;
    ASSERT_NEAR(s[2 * i + 1], front * at(i, 1) + other * (at(i, 2) + at(i, 5)), 1e-6f) << i;
  }
}

TEST(Decoder, StereoGainsPerLayout) {
  struct Case {
    std::uint64_t mask;  // 0: `channels` channels in no stated order
    int channels;
    std::vector<std::pair<float, float>> gains;  // before the scaling
  };
  const float m = MIX_LEVEL;
  // One pair of left and right gains per channel, in the layout's order. A centre channel, front
  // or back, feeds both sides and the LFE neither. Without a stated order, six channels are taken
  // as 5.1, and seven have the back centre before the two side channels, unlike the 6.1 "back"
  // layout, where it comes last.
  const Case cases[] = {
      {AV_CH_LAYOUT_MONO, 1, {{1, 1}}},
      {AV_CH_LAYOUT_STEREO, 2, {{1, 0}, {0, 1}}},
      {AV_CH_LAYOUT_2POINT1, 3, {{1, 0}, {0, 1}, {0, 0}}},
      {AV_CH_LAYOUT_SURROUND, 3, {{1, 0}, {0, 1}, {m, m}}},
      {AV_CH_LAYOUT_5POINT1_BACK, 6, {{1, 0}, {0, 1}, {m, m}, {0, 0}, {m, 0}, {0, m}}},
      {AV_CH_LAYOUT_5POINT1, 6, {{1, 0}, {0, 1}, {m, m}, {0, 0}, {m, 0}, {0, m}}},
      {0, 6, {{1, 0}, {0, 1}, {m, m}, {0, 0}, {m, 0}, {0, m}}},
      {AV_CH_LAYOUT_7POINT1, 8, {{1, 0}, {0, 1}, {m, m}, {0, 0}, {m, 0}, {0, m}, {m, 0}, {0, m}}},
      {AV_CH_LAYOUT_6POINT1_BACK, 7, {{1, 0}, {0, 1}, {m, m}, {0, 0}, {m, 0}, {0, m}, {m, m}}},
      {0, 7, {{1, 0}, {0, 1}, {m, m}, {0, 0}, {m, m}, {m, 0}, {0, m}}},  // read as 6.1
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    AVChannelLayout layout{};
    if (c.mask) {
      ASSERT_EQ(av_channel_layout_from_mask(&layout, c.mask), 0);
    } else {
      // An unspecified order carries just a count, as a file without a channel mask does.
      layout.order = AV_CHANNEL_ORDER_UNSPEC;
      layout.nb_channels = c.channels;
    }
    std::vector<StereoGain> got;
    stereo_gains(layout, got);
    av_channel_layout_uninit(&layout);
    ASSERT_EQ(got.size(), c.gains.size());
    float left = 0, right = 0;
    for (const auto& [l, r] : c.gains) {
      left += l;
      right += r;
    }
    // Mono and stereo pass unscaled. For more channels the louder side sets the scale for both,
    // which keeps the balance: 5.1 is divided by 1 + 2m, 7.1 by 1 + 3m. The 1.0 in the maximum
    // stops a quiet layout from being raised.
    const float scale = c.gains.size() > 2 ? 1.0f / std::max({left, right, 1.0f}) : 1.0f;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_NEAR(got[i].left, c.gains[i].first * scale, 1e-6f) << i;
      EXPECT_NEAR(got[i].right, c.gains[i].second * scale, 1e-6f) << i;
    }
    // Every channel at full scale in phase stays within full scale.
    float sum_left = 0, sum_right = 0;
    for (const auto& g : got) {
      sum_left += g.left;
      sum_right += g.right;
    }
    if (got.size() > 1) {
      EXPECT_LE(sum_left, 1.0f + 1e-6f);
      EXPECT_LE(sum_right, 1.0f + 1e-6f);
    }
  }
}

// Seeking then decoding gives the same samples as decoding from the start, for lossless files.
TEST(Decoder, SeekIsSampleExact) {
  TempDir dir;
  const std::size_t frames = 44100 * 4;
  test::write_wav((dir / "a.wav").string(), frames);
  ASSERT_TRUE(test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                 (dir / "a.wav").string(), (dir / "a.flac").string()}));
  for (const char* name : {"a.wav", "a.flac"}) {
    SCOPED_TRACE(name);
    auto full_d = open_ok(dir / name);
    ASSERT_TRUE(full_d);
    auto full = decode_all(*full_d);
    ASSERT_EQ(full.size(), frames * 2);
    // Two round positions, one a few samples from the start (0.0001 s is 4.41 frames, rounded to
    // 4) and one near the end.
    for (double at : {1.25, 2.5, 0.0001, 3.9}) {
      // A new decoder for each position, so that no seek depends on the one before.
      auto d = open_ok(dir / name);
      ASSERT_TRUE(d);
      ASSERT_TRUE(d->seek_source(at).ok());
      auto tail = decode_all(*d);
      std::size_t start = static_cast<std::size_t>(std::llround(at * 44100));
      // For 1.25 s the start is frame 55125, which leaves 176400 - 55125 = 121275 frames, or
      // 242550 values.
      ASSERT_EQ(tail.size(), full.size() - start * 2) << at;
      for (std::size_t i = 0; i < tail.size(); ++i) ASSERT_EQ(tail[i], full[start * 2 + i]) << i;
    }
  }
}

TEST(Decoder, Mp3SeekWithinTolerance) {
  TempDir dir;
  auto path = (dir / "t.mp3").string();
  ASSERT_TRUE(test::make_tone(path, 6.0));
  auto full_d = open_ok(path);
  ASSERT_TRUE(full_d);
  auto full = decode_all(*full_d);
  // The encoder adds delay and padding, so an MP3 is compared by length with some slack instead of
  // sample by sample.
  EXPECT_NEAR(full.size() / 2.0 / 44100.0, 6.0, 0.1);
  auto d = open_ok(path);
  ASSERT_TRUE(d);
  ASSERT_TRUE(d->seek_source(4.0).ok());
  auto tail = decode_all(*d);
  // 0.06 s is a little over two MP3 frames of 1152 samples, about 26 ms each.
  EXPECT_NEAR(tail.size() / 2.0 / 44100.0, 2.0, 0.06);
}

TEST(Decoder, SeekFailures) {
  TempDir dir;
  test::write_wav((dir / "a.wav").string(), 1000);
  auto d = open_ok(dir / "a.wav");
  ASSERT_TRUE(d);
  // 1e300 is finite, but far too large for a 64-bit timestamp, so a test for NaN and infinity
  // alone would let it through.
  for (double bad : {double(NAN), double(INFINITY), -double(INFINITY), 1e300})
    EXPECT_EQ(d->seek_source(bad).error(), "bad position");

  std::string wav = TempDir::read(dir / "a.wav");
  // The same bytes as a stream: they decode, but a reader can only go forward, so a position that
  // is valid in the file fails here.
  auto s = describe_stream_error(std::make_unique<FakeReader>(wav), "audio/wav");
  ASSERT_TRUE(s.ok()) << s.error();
  auto seek = (*s)->seek_source(0.01);
  ASSERT_FALSE(seek.ok());
  EXPECT_EQ(seek.error(), "cannot seek: source does not support seeking");
}

TEST(Decoder, StreamsDecodeThroughThePrefix) {
  TempDir dir;
  test::write_wav((dir / "a.wav").string(), 20000);
  ASSERT_TRUE(test::make_tone((dir / "t.ogg").string(), 4.0, 440, 44100, 2, {"-c:a", "libvorbis"}));
  ASSERT_TRUE(test::make_tone((dir / "t.aac").string(), 1.0, 440, 44100, 2, {"-c:a", "aac"}));
  // The WAV arrives in small chunks, so its header crosses the prefix boundary.
  auto wav = describe_stream_error(std::make_unique<FakeReader>(TempDir::read(dir / "a.wav"), 777),
                                   "application/octet-stream");
  ASSERT_TRUE(wav.ok()) << wav.error();
  auto samples = decode_all(**wav);
  // All 20000 frames arrive, and the very last value (frame 19999, right channel) is right, so no
  // bytes were lost or doubled between the prefix and the rest.
  ASSERT_EQ(samples.size(), 40000u);
  EXPECT_EQ(samples[39999], test::pattern(19999, 1) / 32768.0f);

  for (const char* name : {"t.ogg", "t.aac"}) {
    // The content type says nothing about the format, so it has to be found from the bytes.
    auto d = describe_stream_error(std::make_unique<FakeReader>(TempDir::read(dir / name)),
                                   "application/octet-stream");
    ASSERT_TRUE(d.ok()) << name << ": " << d.error();
    auto out = decode_all(**d);
    // The third character tells the names apart: 'o' for the 4 s Ogg file, 'a' for the 1 s AAC
    // file.
    EXPECT_NEAR(out.size() / 2.0 / 44100.0, name[2] == 'o' ? 4.0 : 1.0, 0.1) << name;
  }
  // A read failure in the middle of a stream ends decoding with the reader's text.
  std::string bytes = TempDir::read(dir / "a.wav");
  // Half the WAV is enough to open it; the failure comes only when decoding reaches the end of the
  // bytes.
  auto cut = describe_stream_error(
      std::make_unique<FakeReader>(bytes.substr(0, bytes.size() / 2), 4096, "read timed out"), "");
  ASSERT_TRUE(cut.ok()) << cut.error();
  std::string error;
  decode_all(**cut, &error);
  EXPECT_EQ(error, "read timed out");
}

TEST(Decoder, DamagedAndTruncatedFiles) {
  TempDir dir;
  auto mp3 = (dir / "t.mp3").string();
  ASSERT_TRUE(test::make_tone(mp3, 3.0));
  std::string bytes = TempDir::read(mp3);
  // Truncated: plays what is there.
  dir.write("cut.mp3", bytes.substr(0, bytes.size() / 2));
  auto cut = open_ok(dir / "cut.mp3");
  ASSERT_TRUE(cut);
  std::string error;
  auto out = decode_all(*cut, &error);
  EXPECT_TRUE(error.empty()) << error;
  // Half the bytes of a 3 s tone are about half of its time.
  EXPECT_NEAR(out.size() / 2.0 / 44100.0, 1.5, 0.2);
  // Garbage in the middle: skipped, the rest plays.
  std::string damaged = bytes;
  // Overwrites 3000 bytes from one third of the way in, so there are intact frames before and
  // after the damage.
  for (std::size_t i = bytes.size() / 3; i < bytes.size() / 3 + 3000; ++i)
    damaged[i] = static_cast<char>(i * 37);
  dir.write("bad.mp3", damaged);
  auto bad = open_ok(dir / "bad.mp3");
  ASSERT_TRUE(bad);
  out = decode_all(*bad, &error);
  EXPECT_GT(out.size() / 2.0 / 44100.0, 2.0);
  // A WAV header claiming an absurd rate is refused instead of played.
  test::write_wav((dir / "rate.wav").string(), 1000, 2, 1);
  auto rate = describe_file_error((dir / "rate.wav").string());
  // The file may already be refused on opening. If it opens, the rate is refused on decoding, and
  // then the text must match.
  if (rate.ok()) {
    decode_all(**rate, &error);
    EXPECT_EQ(error, "unsupported sample rate: 1 Hz");
  }
}

// Frames ffmpeg's own player decodes from an ADTS file.
std::size_t peer_frames(const std::string& path, const std::string& raw) {
  // The raw file holds two channels of 4-byte floats, so 8 bytes make a frame. If ffmpeg fails the
  // result is 0, which the caller treats as a failure, not as nothing to compare.
  if (!test::run_program({"ffmpeg", "-nostdin", "-v", "quiet", "-y", "-f", "aac", "-i", path, "-ac",
                          "2", "-f", "f32le", raw}))
    return 0;
  return std::filesystem::file_size(raw) / 8;
}

// A live ADTS stream joined at any byte: the first, cut frame (or a false sync word inside it)
// is refused by the AAC decoder with codes other than invalid data; the rest plays, as much of
// it as ffmpeg plays.
TEST(Decoder, AacStreamJoinedMidFramePlays) {
  TempDir dir;
  const auto path = (dir / "live.aac").string();
  ASSERT_TRUE(test::make_tone(path, 3.0, 440, 44100, 2, {"-c:a", "aac", "-b:a", "128k"}));
  const std::string bytes = TempDir::read(path);
  int failed = 0;
  // A step of 263 bytes does not divide the frame length evenly, so the 31 cuts from 1 to 7891
  // fall at different places within a frame.
  for (std::size_t cut = 1; cut < 8000; cut += 263) {
    const std::string joined = bytes.substr(cut);
    dir.write("joined.aac", joined);
    const std::size_t expected = peer_frames((dir / "joined.aac").string(), (dir / "raw").string());
    auto d = describe_stream_error(std::make_unique<FakeReader>(joined), "audio/aac");
    ASSERT_TRUE(d.ok()) << cut << ": " << d.error();
    std::string error;
    const std::size_t frames = decode_all(**d, &error).size() / 2;
    // Being short by less than 1024 frames, one AAC frame, is accepted. The demand for a full
    // second from ffmpeg keeps an empty comparison from passing.
    if (!error.empty() || frames + 1024 < expected || expected < 44100) {
      ++failed;
      // Records the failure and goes on, so that one run shows all the cuts that fail.
      ADD_FAILURE() << "cut at " << cut << ": " << frames << " of " << expected << " frames, "
                    << error;
    }
  }
  EXPECT_EQ(failed, 0);
}

// Two Ogg files, one after the other: a chained stream whose second link is `second`.
std::string chained_ogg(TempDir& dir, const std::vector<std::string>& first,
                        const std::vector<std::string>& second) {
  const auto a = (dir / "first.ogg").string(), b = (dir / "second.ogg").string();
  EXPECT_TRUE(test::make_tone(a, 2.0, 440, 44100, 2, first));
  EXPECT_TRUE(test::make_tone(b, 2.0, 880, 44100, 2, second));
  // Ogg allows streams to follow each other directly, so joining the bytes is enough to make a
  // chain.
  return TempDir::read(a) + TempDir::read(b);
}

// Seconds decoded at each rate, in order, and the failure text.
std::vector<std::pair<std::uint32_t, double>> decode_by_rate(TrackDecoder& d, std::string& error) {
  // A new run starts when the rate differs from that of the last run; otherwise the chunk's time
  // is added to it. Two links of the same rate would therefore count as one run.
  std::vector<std::pair<std::uint32_t, double>> runs;
  for (int guard = 0; guard < 100000; ++guard) {
    // Empty for each round, so its size is that of the new chunk alone.
    std::vector<float> out;
    auto more = d.decode_to_f32(out);
    if (!more) error = more.error();
    if (!more || !*more) break;
    // The rate is read after the decode call, since that call may have crossed into the next link.
    if (runs.empty() || runs.back().first != d.sample_rate()) runs.emplace_back(d.sample_rate(), 0);
    runs.back().second += out.size() / 2.0 / d.sample_rate();
  }
  return runs;
}

// A chained Ogg stream that goes on in another codec ends with "stream changed format" once the
// first link has played; one that stays in its codec plays on across a change of rate and
// channels.
TEST(Decoder, ChainedOggLinks) {
  const std::vector<std::string> vorbis = {"-c:a", "libvorbis"}, opus = {"-c:a", "libopus"},
                                 flac = {"-c:a", "flac"};
  const std::vector<std::string> vorbis_mono = {"-c:a", "libvorbis", "-ar", "22050", "-ac", "1"};
  struct Case {
    const char* name;
    std::vector<std::string> first, second;
    // One rate for each run that must be heard. Where the codec changes, that is the first link
    // alone; the mono link at 22050 Hz gives a second run.
    std::vector<std::uint32_t> rates;
    std::string error;
  } cases[] = {
      {"vorbis then opus", vorbis, opus, {44100}, "stream changed format"},
      {"flac then vorbis", flac, vorbis, {44100}, "stream changed format"},
      {"vorbis then vorbis", vorbis, vorbis_mono, {44100, 22050}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string bytes = chained_ogg(dir, c.first, c.second);
    dir.write("chained.ogg", bytes);
    // The same bytes go through both ways of opening, which must agree on the runs and on the
    // text.
    for (bool as_stream : {false, true}) {
      SCOPED_TRACE(as_stream ? "stream" : "file");
      auto d = as_stream ? describe_stream_error(std::make_unique<FakeReader>(bytes), "audio/ogg")
                         : describe_file_error((dir / "chained.ogg").string());
      ASSERT_TRUE(d.ok()) << d.error();
      std::string error;
      const auto runs = decode_by_rate(**d, error);
      EXPECT_EQ(error, c.error);
      ASSERT_EQ(runs.size(), c.rates.size());
      for (std::size_t i = 0; i < runs.size(); ++i) {
        EXPECT_EQ(runs[i].first, c.rates[i]);
        // The mono link is given out as stereo too, so dividing by two values per frame gives 2 s
        // for it as well.
        EXPECT_NEAR(runs[i].second, 2.0, 0.1) << i;
      }
    }
  }
}

constexpr std::uint64_t MB = 1 << 20;

// Appends the value with its lowest byte first, as RIFF sizes are stored: 16 becomes 10 00 00 00.
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xff);
}

// 99 bytes: a LIST chunk of almost 4 GB holding an INFO item that claims 180 MB, which the WAV
// demuxer allocated (and zeroed) before it found the bytes missing.
std::string hostile_wav() {
  // The length is passed because the text holds zero bytes, and the constructor would otherwise
  // stop at the first.
  std::string fmt("\x01\x00\x01\x00\x40\x1f\x00\x00\x80\x3e\x00\x00\x02\x00\x10\x00", 16);
  std::string body = "WAVEfmt ";
  put32(body, 16);
  body += fmt + "LIST";
  put32(body, 0xFFFFFFF0u);
  body += "INFOISFT";
  put32(body, 180'000'000);
  body += "Lavf";
  std::string wav = "RIFF";
  // The RIFF size covers all that follows it: the body, the 8 bytes of the "data" header and 32
  // bytes of samples, hence the 40.
  put32(wav, static_cast<std::uint32_t>(body.size() + 40));
  wav += body + "data";
  put32(wav, 32);
  wav += std::string(32, '\0');
  // The whole is 8 + 52 + 40 = 100 bytes; cutting it to 99 leaves the samples one byte short.
  return wav.substr(0, 99);
}

TEST(HostileSources, HeaderSizesAreCheckedBeforeTheDemuxerAllocates) {
  TempDir dir;
  std::string wav = hostile_wav();
  ASSERT_EQ(wav.size(), 99u);
  dir.write("hostile.wav", wav);
  // Declared outside the measured function so that the texts can be checked after it.
  std::string as_stream, as_file;
  auto grown = test::peak_growth([&] {
    as_stream = stream_error(wav, "audio/wav");
    as_file = open_error((dir / "hostile.wav").string());
  });
  EXPECT_EQ(as_stream.rfind(texts::UNRECOGNISED, 0), 0u) << as_stream;
  EXPECT_EQ(as_file.rfind(texts::UNRECOGNISED, 0), 0u) << as_file;
  // The limit lies well below the claimed 180 MB, so a single allocation of that size would break
  // it.
  EXPECT_LT(grown, 100 * MB);
}

// A cover that claims 16000 x 16000 pixels (a real PNG of 0.7 MB) is never decoded by playback.
TEST(HostileSources, AttachedPicturesAreNotDecoded) {
  TempDir dir;
  auto cover = (dir / "cover.png").string(), tone = (dir / "tone.mp3").string();
  auto with_cover = (dir / "covered.mp3").string();
  // The picture is made and embedded by child processes before the measurement starts, so their
  // memory does not count.
  ASSERT_TRUE(test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                 "color=black:s=16000x16000", "-frames:v", "1", cover}));
  ASSERT_TRUE(test::make_tone(tone, 1.0));
  ASSERT_TRUE(test::run_program({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", tone, "-i", cover,
                                 "-map", "0", "-map", "1", "-c", "copy", "-disposition:v",
                                 "attached_pic", with_cover}));
  std::size_t samples = 0;
  auto grown = test::peak_growth([&] {
    auto d = open_ok(with_cover);
    if (d) samples = decode_all(*d).size();
  });
  // One second at 44100 Hz in stereo is 88200 values, so this shows that the tone itself was
  // played.
  EXPECT_GT(samples, 80'000u);
  // Even at one byte per pixel the picture would take 256 MB, so decoding it could not stay below
  // the limit.
  EXPECT_LT(grown, 100 * MB);
}

}  // namespace
}  // namespace vd::audio
