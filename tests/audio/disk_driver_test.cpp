// Through SDL's disk driver: the program's real output path writes what the device would play.
// SDL reads its driver from the environment at init, so the playing half runs in a child process.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "audio/output.h"
#include "support/temp_dir.h"

extern char** environ;

namespace vd::audio {
namespace {

constexpr double TONE_HZ = 1000.0;
constexpr float AMPLITUDE = 0.25f;

// The child: a 1 kHz tone at volume 0.5, balance +0.5 and +6 dB at 1 kHz, for one second.
TEST(DiskDriverChild, Play) {
  if (!std::getenv("VD_DISK_CHILD")) GTEST_SKIP() << "runs only as the child of DiskDriver";
  auto controls = std::make_shared<OutputControls>();
  controls->gain = 0.25f;
  controls->balance = 0.5f;
  EqSettings eq;
  eq.on = true;
  eq.bands[4] = 6.0f;
  controls->store_eq(eq);
  auto backend = std::shared_ptr<AudioBackend>(make_sdl_backend());
  auto output = open_output(backend, controls, nullptr, {});
  ASSERT_TRUE(output.ok()) << output.error();
  const auto rate = (*output)->rate;
  std::printf("rate %u channels %u\n", rate, (*output)->channels);
  auto [writer, source] = make_sample_ring(rate * 2 + 2);
  std::vector<float> samples;
  for (std::uint32_t i = 0; i < rate; ++i) {
    const float s = AMPLITUDE * static_cast<float>(std::sin(2 * M_PI * TONE_HZ * i / rate));
    samples.push_back(s);
    samples.push_back(s);
  }
  writer.push(samples);
  push_output_source(**output, 1, source);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (controls->frames_played.load() < rate && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_GE(controls->frames_played.load(), rate);
  (*output)->stream.reset();
}

TEST(DiskDriver, LevelsInTheWrittenFile) {
  test::TempDir dir;
  const auto file = (dir / "out.raw").string();
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "SDL_AUDIODRIVER=", 16) != 0) env_text.emplace_back(*e);
  }
  env_text.emplace_back("SDL_AUDIODRIVER=disk");
  env_text.emplace_back("SDL_DISKAUDIOFILE=" + file);
  env_text.emplace_back("SDL_DISKAUDIODELAY=0");
  env_text.emplace_back("VD_DISK_CHILD=1");
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe";
  std::string filter = "--gtest_filter=DiskDriverChild.Play";
  char* argv[] = {self.data(), filter.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const std::string bytes = test::TempDir::read(file);
  const std::size_t count = bytes.size() / sizeof(float);
  ASSERT_GT(count, 44100u);
  std::vector<float> out(count);
  std::memcpy(out.data(), bytes.data(), count * sizeof(float));
  // The loudest stretch: after the fade-in and the equalizer's glide, inside the tone.
  double left = 0, right = 0;
  for (std::size_t i = 0; i + 1 < count; i += 2) {
    left = std::max(left, std::fabs(static_cast<double>(out[i])));
    right = std::max(right, std::fabs(static_cast<double>(out[i + 1])));
  }
  const double eq_gain = std::pow(10.0, 6.0 / 20);
  EXPECT_NEAR(right, AMPLITUDE * eq_gain * 0.25, 0.01);
  EXPECT_NEAR(left, AMPLITUDE * eq_gain * 0.25 * 0.5, 0.005);
}

}  // namespace
}  // namespace vd::audio
