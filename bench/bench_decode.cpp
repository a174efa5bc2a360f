// Our decode, resample (to 48 kHz) and equalize pipeline on one core, in multiples of real time,
// against the ffmpeg program decoding the same file to null (the floor), decoding plus its own
// resampler to 48 kHz, and decoding, resampling and ten equalizer bands; files of ten minutes
// (VD_BENCH_DECODE_SECONDS overrides, for the smoke run) so that ffmpeg's start-up is small; and
// the time from the start of a player thread to the first buffer handed to the output for a local
// file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <thread>

#include "audio/eq.h"
#include "audio/player.h"
#include "audio/resample.h"
#include "audio/source.h"
#include "player/fixtures.h"

namespace {

using namespace vd::audio;
using Clock = std::chrono::steady_clock;

// Times whole files through decoder, resampler and equalizer, the ffmpeg program doing comparable
// work, and the start of playback. Each benchmark gets its test file from fixture_path(), which
// makes it on first use with the length returned here. The pipeline and the plain ffmpeg decode
// leave their speeds in the map behind speeds(), and main() reads it after the run to print one
// ratio per format.
double bench_seconds() {
  static const double seconds = [] {
    const char* env = std::getenv("VD_BENCH_DECODE_SECONDS");
    // atof gives 0 for text that is not a number, so an unset, unreadable, zero or negative value
    // falls back to 600 seconds.
    const double v = env ? std::atof(env) : 0.0;
    return v > 0 ? v : 600.0;
  }();
  return seconds;
}

// Multiples of real time of the last run of each benchmark, for the ratios printed at the end.
std::map<std::string, double>& speeds() {
  static std::map<std::string, double> m;
  return m;
}

// The library may call a benchmark several times while it settles the iteration count; each call
// overwrites the last. 600 seconds of audio done in 1.5 give 400. Zero on either side stores
// nothing, which also avoids a division by zero.
void keep_speed(const std::string& key, Clock::time_point start, double audio_seconds) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (seconds > 0 && audio_seconds > 0) speeds()[key] = audio_seconds / seconds;
}

// The bench's equalizer: ten bands alternating -4.5 and +3 dB.
float bench_band(std::size_t i) { return i % 2 ? 3.0f : -4.5f; }

// codec holds the encoder arguments, and its second entry must be the encoder's name, since
// fixture_path() chooses the sample rate by it.
struct Fixture {
  const char* name;
  const char* file;
  std::vector<std::string> codec;
};
// The first two entries must stay mp3 and flac: register_all() picks them by index for the
// first_buffer benchmarks.
const Fixture FIXTURES[] = {
    {"mp3", "tone.mp3", {"-c:a", "libmp3lame", "-b:a", "192k"}},
    {"flac", "tone.flac", {"-c:a", "flac"}},
    {"aac", "tone.m4a", {"-c:a", "aac", "-b:a", "160k"}},
    {"opus", "tone.opus", {"-c:a", "libopus", "-b:a", "128k"}},
};

std::string fixture_path(const Fixture& f) {
  // The length is part of the folder name, cut to whole seconds, so a short smoke run and a full
  // run do not share files.
  static const auto folder =
      std::filesystem::temp_directory_path() /
      ("vd-bench-decode-" + std::to_string(static_cast<long>(bench_seconds())));
  static std::map<std::string, bool> made;
  std::filesystem::create_directories(folder);
  std::string path = (folder / f.file).string();
  // The map lives as long as the process, so a file left by an earlier run is deleted and made
  // again once. A failed attempt stays false and is tried again at the next call.
  if (!made[path]) {
    std::filesystem::remove(path);
    made[path] =
        vd::test::make_tone(path, bench_seconds(), 997,
                            f.codec[1] == std::string("libopus") ? 48000 : 44100, 2, f.codec);
  }
  return path;
}

void pipeline(benchmark::State& st, const Fixture* f) {
  const std::string path = fixture_path(*f);
  double audio_seconds = 0;
  EqSettings eq;
  eq.on = true;
  for (std::size_t i = 0; i < EQ_BANDS; ++i) eq.bands[i] = bench_band(i);
  // Taken after the fixture exists, so making the file does not count, while opening the decoder
  // in each round does.
  const auto start = Clock::now();
  for (auto _ : st) {
    auto decoder = describe_file_error(path);
    if (!decoder) {
      st.SkipWithError(decoder.error().c_str());
      return;
    }
    EqBank bank = eq_make_bank(48000);
    std::unique_ptr<Resampler> resampler;
    std::vector<float> decoded, resampled;
    std::uint64_t frames = 0;
    for (;;) {
      decoded.clear();
      resampled.clear();
      auto more = (*decoder)->decode_to_f32(decoded);
      // Waits for the first decoded samples before asking the decoder for its rate.
      if (!resampler && !decoded.empty())
        resampler = std::make_unique<Resampler>((*decoder)->sample_rate(), 48000);
      if (resampler) {
        resampler->process(decoded, resampled);
        // The end of the file and a decode error are handled alike: the resampler is flushed in
        // this same pass, before the equalizer, so the tail is equalized and counted too.
        if (!more || !*more) resampler->flush(resampled);
      }
      bank.process(resampled.data(), resampled.size() / 2, [&] { return eq; });
      frames += resampled.size() / 2;
      benchmark::DoNotOptimize(resampled.data());
      if (!more || !*more) break;
    }
    // Counted from the output frames: 28,800,000 frames at 48 kHz are 600 seconds.
    audio_seconds += frames / 48000.0;
  }
  keep_speed(std::string("pipeline/") + f->name, start, audio_seconds);
  st.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

enum class Peer { decode, resample, resample_eq };

void ffmpeg_null(benchmark::State& st, const Fixture* f, Peer peer) {
  const std::string path = fixture_path(*f);
  double audio_seconds = 0;
  const auto start = Clock::now();
  for (auto _ : st) {
    // One thread for decoding and one for filters, to match the single thread of pipeline().
    std::vector<std::string> args = {"ffmpeg", "-nostdin",        "-v", "error", "-threads",
                                     "1",      "-filter_threads", "1",  "-i",    path};
    if (peer == Peer::resample) args.insert(args.end(), {"-ar", "48000"});
    if (peer == Peer::resample_eq) {
      // Resampling comes first in the chain, so the bands work at 48 kHz as they do in pipeline().
      std::string chain = "aresample=48000";
      for (std::size_t i = 0; i < EQ_BANDS; ++i) {
        char band[96];
        std::snprintf(band, sizeof band, ",equalizer=f=%g:t=q:w=1.4:g=%g",
                      static_cast<double>(EQ_FREQUENCIES[i]), static_cast<double>(bench_band(i)));
        chain += band;
      }
      args.insert(args.end(), {"-af", chain});
    }
    args.insert(args.end(), {"-f", "null", "-"});
    if (!vd::test::run_program(args)) {
      st.SkipWithError("ffmpeg failed");
      return;
    }
    // Adds the length asked for, because the output is thrown away and there are no frames to
    // count.
    audio_seconds += bench_seconds();
  }
  if (peer == Peer::decode) keep_speed(std::string("ffmpeg_null/") + f->name, start, audio_seconds);
  st.counters["x_realtime"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate);
}

void first_buffer(benchmark::State& st, const Fixture* f) {
  const std::string path = fixture_path(*f);
  PlayerOptions options;
  for (auto _ : st) {
    auto channel = std::make_shared<CommandChannel>();
    auto shared = std::make_shared<EngineShared>();
    // Must equal the first 1 given to PlayerContext below, which ties the player to this
    // generation.
    shared->generation = 1;
    shared->state.queue.replace({vd::playlist::track_from_path(path)}, 0);
    const auto start = Clock::now();
    std::thread player([&] {
      player_loop(PlayerContext{EngineSender(channel), shared, 1, 48000, 1, 0.0}, options);
    });
    for (;;) {
      auto c = channel->try_receive();
      if (c && std::holds_alternative<cmd::SourceStarted>(*c)) break;
      // An ending is accepted as well, or a file that fails to play would leave this loop waiting
      // for ever.
      if (c && std::holds_alternative<cmd::SourceEnded>(*c)) break;
      std::this_thread::yield();
    }
    // Set before the shutdown below, so stopping and joining the thread are not measured.
    st.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    // Has to come before join(): moving the generation on is the one signal here that tells the
    // player to stop.
    shared->generation = 2;
    player.join();
  }
}

void register_all() {
  // By reference, because the address of f is kept until the benchmarks run; the address of a loop
  // copy would dangle. Wall-clock time is used because ffmpeg works in another process, whose CPU
  // time would not show here.
  for (const auto& f : FIXTURES) {
    benchmark::RegisterBenchmark((std::string("pipeline/") + f.name).c_str(), pipeline, &f)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ffmpeg_null/") + f.name).c_str(), ffmpeg_null, &f,
                                 Peer::decode)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ffmpeg_resample_48k/") + f.name).c_str(),
                                 ffmpeg_null, &f, Peer::resample)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("ffmpeg_resample_eq10/") + f.name).c_str(),
                                 ffmpeg_null, &f, Peer::resample_eq)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::RegisterBenchmark("first_buffer/mp3", first_buffer, &FIXTURES[0])
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark("first_buffer/flac", first_buffer, &FIXTURES[1])
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Our whole chain against decoding alone (the goal is at least 0.5).
  for (const auto& f : FIXTURES) {
    const auto ours = speeds().find(std::string("pipeline/") + f.name);
    const auto peer = speeds().find(std::string("ffmpeg_null/") + f.name);
    // A benchmark that was filtered out or failed has no entry, and its ratio is left out. A
    // pipeline at 200 times real time against ffmpeg at 400 prints 0.50.
    if (ours != speeds().end() && peer != speeds().end())
      std::printf("pipeline / ffmpeg decoding alone, %s: %.2f\n", f.name,
                  ours->second / peer->second);
  }
  return 0;
}
