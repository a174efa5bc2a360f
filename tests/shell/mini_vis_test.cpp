#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "shell/mini_vis.h"

namespace vd::shell {
namespace {

std::vector<std::uint8_t> unhex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

// The page's canvas drawer and this one draw the same pixels over a fixed sequence of frames
// (the fixture is written by the front-end's test from the canvas drawer).
TEST(MiniVisPicture, DrawsThePagesPixelsForAFixedFrameSequence) {
  std::ifstream in(VD_SOURCE_DIR "/tests/shell/mini_vis_frames.txt");
  ASSERT_TRUE(in) << "the frame sequence is missing";
  MiniVisPicture picture;
  std::string head;
  int steps = 0;
  while (std::getline(in, head)) {
    std::istringstream fields(head);
    std::string mode_text, dt_text, samples_text;
    fields >> mode_text >> dt_text >> samples_text;
    auto mode = mini_vis_mode(mode_text);
    ASSERT_TRUE(mode) << head.substr(0, 40);
    const auto samples = samples_text == "-" ? std::vector<std::uint8_t>{} : unhex(samples_text);
    picture.draw(samples, *mode, std::strtod(dt_text.c_str(), nullptr));
    for (int y = 0; y < MiniVisPicture::HEIGHT; ++y) {
      std::string want, got;
      std::getline(in, want);
      for (int x = 0; x < MiniVisPicture::WIDTH; ++x)
        got += static_cast<char>('a' + picture.pixels()[static_cast<std::size_t>(y * 76 + x)]);
      ASSERT_EQ(got, want) << "step " << steps << " (" << mode_text << "), row " << y;
    }
    ++steps;
  }
  EXPECT_GT(steps, 10);
}

TEST(MiniVisPicture, AnswersWhetherAPixelChanged) {
  MiniVisPicture picture;
  const std::vector<std::uint8_t> silence(1024, 128);
  EXPECT_FALSE(picture.draw({}, MiniVisMode::Spectrum, 0.1));   // the grid it starts with
  EXPECT_TRUE(picture.draw(silence, MiniVisMode::Scope, 0.1));  // the centre line
  EXPECT_FALSE(picture.draw(silence, MiniVisMode::Scope, 0.1));
  EXPECT_TRUE(picture.draw(silence, MiniVisMode::Off, 0.1));
}

// A frame of the tap's layout: heard-at, sent-at, then left and right samples.
std::vector<std::uint8_t> frame(double heard, double sent, std::uint8_t left, std::uint8_t right) {
  std::vector<std::uint8_t> out(2064);
  std::memcpy(out.data(), &heard, 8);
  std::memcpy(out.data() + 8, &sent, 8);
  std::memset(out.data() + 16, left, 1024);
  std::memset(out.data() + 1040, right, 1024);
  return out;
}

TEST(MiniVisFeed, ReleasesEachFrameWhenItsSoundIsHeard) {
  MiniVisFeed feed;
  EXPECT_EQ(feed.at(0), nullptr);
  // Two frames in one message, sent 15 ms apart with 100 ms of latency, taken at 1,000 ms:
  // only the latency and their ages cross from the tap's clock.
  auto message = frame(5100, 5000, 10, 20);
  auto newer = frame(5115, 5015, 200, 101);
  message.insert(message.end(), newer.begin(), newer.end());
  feed.take(message, 1000);
  EXPECT_EQ(feed.at(1084), nullptr);
  const struct {
    double now;
    std::uint8_t mono;
  } cases[] = {{1085, 15}, {1099, 15}, {1100, 150}, {5000, 150}};
  for (const auto& c : cases) {
    auto* f = feed.at(c.now);
    ASSERT_NE(f, nullptr) << c.now;
    EXPECT_EQ(f->mono[0], c.mono) << c.now;
    EXPECT_EQ(f->mono[1023], c.mono) << c.now;
  }
}

TEST(MiniVisFeed, EdgesOfTheQueue) {
  {
    // A latency past 5 s is capped; frames more than 6 s ahead (the clocks apart) jump to the
    // newest at once.
    MiniVisFeed feed;
    feed.take(frame(9000, 1000, 1, 1), 0);
    EXPECT_EQ(feed.at(4999), nullptr);
    ASSERT_NE(feed.at(5000), nullptr);
  }
  {
    MiniVisFeed feed;
    for (int i = 0; i < 3; ++i)
      feed.take(frame(0, 0, static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i)),
                8000.0 + i);
    auto* f = feed.at(0);  // the first is heard 8 s from now
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mono[0], 2);
  }
  {
    // A full queue drops its oldest frames.
    MiniVisFeed feed;
    for (std::size_t i = 0; i < MiniVisFeed::QUEUE_LIMIT + 5; ++i)
      feed.take(frame(0, 0, static_cast<std::uint8_t>(i % 256), 0), static_cast<double>(i));
    auto* f = feed.at(5);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->mono[0], 5 / 2);
  }
  {
    // Cleared for a page that is gone: the tap is told to drop it until a page shows it again.
    MiniVisFeed feed;
    feed.take(frame(0, 0, 1, 1), 0);
    feed.clear();
    EXPECT_FALSE(feed.send(frame(0, 0, 1, 1)));
    EXPECT_EQ(feed.at(1e15), nullptr);
    feed.taking();
    EXPECT_TRUE(feed.send(frame(0, 0, 1, 1)));
  }
  {
    // Closed: nothing more comes, and the tap is told so.
    MiniVisFeed feed;
    feed.close();
    EXPECT_FALSE(feed.send(frame(0, 0, 1, 1)));
    EXPECT_EQ(feed.at(1e15), nullptr);
  }
}

TEST(MiniVisLook, ReadsThePagesArguments) {
  json args = {{"x", 48.4},
               {"y", 86.6},
               {"width", 152},
               {"height", 32},
               {"mode", "scope"},
               {"playing", true},
               {"colors", {"#102030", "rgba(255, 0, 0, 0.5)", 7}}};
  auto look = mini_vis_look(args);
  ASSERT_TRUE(look) << look.error();
  EXPECT_EQ(look->x, 48);
  EXPECT_EQ(look->y, 87);
  EXPECT_EQ(look->mode, MiniVisMode::Scope);
  EXPECT_TRUE(look->playing);
  EXPECT_DOUBLE_EQ(look->colors[0].green, 0x20 / 255.0);
  EXPECT_DOUBLE_EQ(look->colors[1].alpha, 0.5);
  // Missing or unreadable colours take the defaults: bars green, peaks light grey.
  EXPECT_DOUBLE_EQ(look->colors[2].green, 1.0);
  EXPECT_DOUBLE_EQ(look->colors[23].red, 0xcc / 255.0);

  args["width"] = 1e5;
  EXPECT_EQ(mini_vis_look(args)->width, 4096);

  for (const char* key : {"x", "width", "mode"}) {
    json bad = args;
    bad[key] = "wide";
    EXPECT_FALSE(mini_vis_look(bad)) << key;
  }
}

}  // namespace
}  // namespace vd::shell
