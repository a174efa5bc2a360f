// Resampler throughput and quality against libsamplerate and libsoxr (loaded at run time), and
// tag reading against a plain TagLib FileRef loop over the same files.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <samplerate.h>
#include <soxr.h>
#include <spawn.h>
#include <sys/wait.h>

#include <taglib/fileref.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "audio/resample.h"
#include "playlist/tags.h"
#include "support/temp_dir.h"

// Times several resamplers on the same sine tones, then prints how exact they are, and times two
// ways of reading tags. Each resampler sits behind the same Convert signature, taking and
// returning interleaved stereo floats, and contenders() lists them with a flag for whether their
// library was found. main() registers the available ones for two rate pairs, runs the benchmarks
// and then calls print_quality(), which feeds the same functions with test tones. The tag
// benchmarks share a handful of short files made on first use.
extern char** environ;

namespace {

using Signal = std::vector<float>;
using Convert = std::function<Signal(const Signal&, double from, double to)>;

// Both channels carry the same samples, so later code can measure the left one alone. The result
// holds two floats per frame.
Signal stereo_sine(double freq, double rate, std::size_t frames, double amp = 0.5) {
  Signal s(frames * 2);
  for (std::size_t i = 0; i < frames; ++i)
    s[2 * i] = s[2 * i + 1] =
        static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * i / rate));
  return s;
}

Signal ours(const Signal& in, double from, double to) {
  vd::audio::Resampler r(static_cast<std::uint32_t>(from), static_cast<std::uint32_t>(to));
  Signal out;
  out.reserve(static_cast<std::size_t>(in.size() * to / from) + 16);
  // Fed in pieces of 8192 floats, which is 4096 stereo frames. The piece size must stay even, or a
  // frame would be split between two calls.
  for (std::size_t at = 0; at < in.size(); at += 8192) {
    std::size_t n = std::min<std::size_t>(8192, in.size() - at);
    r.process(in.data() + at, n, out);
  }
  // Has to come after the last piece: it adds the end of the signal to out.
  r.flush(out);
  return out;
}

// Entry points found at run time, typed from the libraries' own headers. A library that is not
// installed leaves its pointers null. The handles are not closed, because the pointers lead into
// the loaded libraries and are used until the program ends.
struct Peers {
  decltype(&src_simple) src = nullptr;
  decltype(&soxr_oneshot) soxr = nullptr;
  decltype(&soxr_quality_spec) soxr_q = nullptr;
  decltype(&soxr_io_spec) soxr_io = nullptr;
  Peers() {
    if (void* h = dlopen("libsamplerate.so.0", RTLD_NOW))
      src = reinterpret_cast<decltype(src)>(dlsym(h, "src_simple"));
    if (void* h = dlopen("libsoxr.so.0", RTLD_NOW)) {
      soxr = reinterpret_cast<decltype(soxr)>(dlsym(h, "soxr_oneshot"));
      soxr_q = reinterpret_cast<decltype(soxr_q)>(dlsym(h, "soxr_quality_spec"));
      soxr_io = reinterpret_cast<decltype(soxr_io)>(dlsym(h, "soxr_io_spec"));
    }
  }
};

const Peers& peers() {
  static Peers p;
  return p;
}

Convert libsamplerate(int type) {
  return [type](const Signal& in, double from, double to) {
    // Room for the expected length plus 64 floats, or 32 frames, for rounding. 88,200 floats from
    // 44100 to 48000 Hz give 96,000 + 64.
    Signal out(static_cast<std::size_t>(in.size() * to / from) + 64);
    SRC_DATA d{};
    d.data_in = in.data();
    // libsamplerate counts in frames, not floats, so sizes are halved on the way in and the
    // generated count is doubled on the way out.
    d.input_frames = static_cast<long>(in.size() / 2);
    d.data_out = out.data();
    d.output_frames = static_cast<long>(out.size() / 2);
    d.src_ratio = to / from;
    // An error gives an empty signal, which amplitude() reads as 0.
    if (peers().src(&d, type, 2) != 0) return Signal{};
    out.resize(static_cast<std::size_t>(d.output_frames_gen) * 2);
    return out;
  };
}

Signal soxr_hq(const Signal& in, double from, double to) {
  Signal out(static_cast<std::size_t>(in.size() * to / from) + 64);
  std::size_t done = 0;
  soxr_io_spec_t io = peers().soxr_io(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
  soxr_quality_spec_t q = peers().soxr_q(SOXR_HQ, 0);
  // Lengths and the count in done are per channel, hence the halving here and the doubling below.
  // A non-null result is an error and gives an empty signal.
  if (peers().soxr(from, to, 2, in.data(), in.size() / 2, nullptr, out.data(), out.size() / 2,
                   &done, &io, &q, nullptr))
    return Signal{};
  out.resize(done * 2);
  return out;
}

// convert may be called only when available is true: the entry for a missing library still holds a
// function, and that one would call through a null pointer.
struct Contender {
  const char* name;
  Convert convert;
  bool available;
};

std::vector<Contender> contenders() {
  return {{"ours", ours, true},
          {"src_sinc_fastest", libsamplerate(SRC_SINC_FASTEST), peers().src != nullptr},
          {"src_sinc_medium", libsamplerate(SRC_SINC_MEDIUM_QUALITY), peers().src != nullptr},
          {"soxr_hq", soxr_hq, peers().soxr != nullptr}};
}

void BM_Resample(benchmark::State& state, Convert convert, double from, double to) {
  // One second of a 1 kHz tone, made before the timed loop.
  Signal in = stereo_sine(1000, from, static_cast<std::size_t>(from));
  for (auto _ : state) benchmark::DoNotOptimize(convert(in, from, to));
  // Counts input frames. At 44100 Hz, one conversion per millisecond shows as 44.1 million frames
  // per second, or 1000 times real time.
  state.counters["frames_per_s"] = benchmark::Counter(
      static_cast<double>(in.size() / 2), benchmark::Counter::kIsIterationInvariantRate);
}

// Amplitude of a sine of the given frequency in the left channel, edges skipped.
double amplitude(const Signal& s, double freq, double rate, double* residual_rms = nullptr) {
  // A tenth is left out at each end, where a filter starts up and runs out. Of 48,000 frames, 4800
  // to 43,199 are used, so n = 38,400.
  std::size_t frames = s.size() / 2, skip = frames / 10;
  double c = 0, d = 0;
  std::size_t n = 0;
  for (std::size_t i = skip; i + skip < frames; ++i, ++n) {
    double w = 2 * std::numbers::pi * freq * i / rate;
    // Matching against both sine and cosine finds the tone whatever its phase, so a delay in the
    // resampler does not lower the result.
    c += s[2 * i] * std::sin(w);
    d += s[2 * i] * std::cos(w);
  }
  if (n == 0) return 0;
  // The mean of a squared sine is one half, so doubling the average gives back the amplitude.
  c = 2 * c / n;
  d = 2 * d / n;
  // Takes the fitted sine away from the signal; the RMS of the rest is noise and distortion. It is
  // not set when n is 0, so the caller starts it at 0.
  if (residual_rms) {
    double e = 0;
    for (std::size_t i = skip; i + skip < frames; ++i) {
      double w = 2 * std::numbers::pi * freq * i / rate;
      double r = s[2 * i] - (c * std::sin(w) + d * std::cos(w));
      e += r * r;
    }
    *residual_rms = std::sqrt(e / n);
  }
  return std::hypot(c, d);
}

// The lower limit turns silence into -240 dB instead of minus infinity.
double db(double v) { return 20 * std::log10(std::max(v, 1e-12)); }

void print_quality() {
  std::printf("\nresampler quality, 44100 -> 48000 unless noted\n");
  std::printf("%-18s %14s %20s %12s\n", "", "ripple<=18k dB", "images>24k (96k) dB", "THD+N dB");
  for (const auto& c : contenders()) {
    if (!c.available) continue;
    double lo = 1e9, hi = -1e9;
    // Tries 36 tones, 500 Hz apart. Dividing by the input amplitude of 0.5 makes unchanged level 0
    // dB, and the ripple is the highest result less the lowest.
    for (double f = 500; f <= 18000; f += 500) {
      double a =
          db(amplitude(c.convert(stereo_sine(f, 44100, 22050), 44100, 48000), f, 48000) / 0.5);
      lo = std::min(lo, a);
      hi = std::max(hi, a);
    }
    // A 30 kHz tone at 96 kHz has no place below 22.05 kHz: what is left is leakage.
    Signal alias = c.convert(stereo_sine(30000, 96000, 48000), 96000, 44100);
    double rms = 0;
    // Steps over one channel in the middle eight tenths. An output of 44,100 floats gives 17,640
    // samples, the same 4/10 of the size that the next line divides by; its minimum of 1 covers an
    // empty output.
    for (std::size_t i = alias.size() / 10; i < alias.size() * 9 / 10; i += 2)
      rms += alias[i] * alias[i];
    rms = std::sqrt(rms / std::max<std::size_t>(1, alias.size() * 4 / 10));
    double residual = 0;
    amplitude(c.convert(stereo_sine(1000, 44100, 44100), 44100, 48000), 1000, 48000, &residual);
    // Both figures are relative to the RMS of the input sine, 0.5 / sqrt(2), about 0.354.
    std::printf("%-18s %14.4f %20.1f %12.1f\n", c.name, hi - lo, db(rms / (0.5 / std::sqrt(2))),
                db(residual / (0.5 / std::sqrt(2))));
  }
}

// Tag reading: a few small files made by ffmpeg, when it is there.
struct TagFiles {
  vd::test::TempDir dir;
  std::vector<std::string> paths;
  TagFiles() {
    const char* kinds[][2] = {
        {"mp3", "libmp3lame"}, {"flac", "flac"}, {"ogg", "libvorbis"}, {"m4a", "aac"}};
    for (int i = 0; i < 8; ++i) {
      auto path = (dir / ("f" + std::to_string(i) + "." + kinds[i % 4][0])).string();
      std::vector<std::string> args = {
          "ffmpeg", "-nostdin",      "-v",        "error",
          "-f",     "lavfi",         "-i",        "sine=duration=2",
          "-c:a",   kinds[i % 4][1], "-metadata", "title=T" + std::to_string(i),
          path};
      std::vector<char*> argv;
      // posix_spawnp wants a null-ended array of char pointers. They point into args, which must
      // not change until the call is made.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      pid_t pid = 0;
      int status = 0;
      // A path is kept only if ffmpeg started and exited with 0, so an encoder missing from the
      // build drops that format alone and a missing ffmpeg leaves the list empty.
      if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) == 0 &&
          waitpid(pid, &status, 0) > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        paths.push_back(path);
    }
  }
};

const TagFiles& tag_files() {
  static TagFiles files;
  return files;
}

void BM_TagsOurs(benchmark::State& state) {
  const auto& files = tag_files().paths;
  if (files.empty()) return state.SkipWithError("ffmpeg is not installed");
  for (auto _ : state)
    for (const auto& p : files) benchmark::DoNotOptimize(vd::playlist::read_track_tags(p, false));
  // One iteration reads the whole list, so the rate counts files and not passes.
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TagsPlainFileRef(benchmark::State& state) {
  const auto& files = tag_files().paths;
  if (files.empty()) return state.SkipWithError("ffmpeg is not installed");
  for (auto _ : state)
    for (const auto& p : files) {
      TagLib::FileRef f(p.c_str(), true, TagLib::AudioProperties::Average);
      if (!f.isNull() && f.tag()) benchmark::DoNotOptimize(f.tag()->title().to8Bit(true));
      if (f.audioProperties())
        benchmark::DoNotOptimize(f.audioProperties()->lengthInMilliseconds());
    }
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(files.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
  for (const auto& c : contenders()) {
    if (!c.available) continue;
    for (auto [from, to] : {std::pair{44100.0, 48000.0}, {96000.0, 44100.0}}) {
      std::string name = std::string("Resample/") + c.name + "/" + std::to_string(int(from)) + "_" +
                         std::to_string(int(to));
      // The function and both rates are copied into the registration, which has to outlive this
      // loop and the list it walks.
      benchmark::RegisterBenchmark(name.c_str(), BM_Resample, c.convert, from, to)
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("Tags/ours", BM_TagsOurs)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Tags/plain_fileref", BM_TagsPlainFileRef)
      ->Unit(benchmark::kMicrosecond);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_quality();
  return 0;
}
