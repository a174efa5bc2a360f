// Station streams against the local fake station (tests/servers/stream_server.py, a child
// process so its CPU is not ours):
//  - time from opening a station to holding 1.5 s of 128 kbit/s audio (the player's pre-roll)
//    for a plain stream, an old ICY server and an HLS stream, next to the floor: fetching those
//    24,000 bytes over a bare socket;
//  - CPU per minute of a 128 kbit/s stream through our reader (ICY blocks removed, no decoding),
//    next to ffmpeg decoding the same stream to null.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "durav/stream/station_stream.h"

// Measures how long a station stream takes to deliver its pre-roll and how much CPU reading one
// costs, with a bare socket and ffmpeg as yardsticks. One shared Station, built on first use,
// makes a minute of test audio, starts the server process and learns its port; the benchmarks then
// ask it for URLs. The pre-roll benchmarks time themselves by hand and report seconds per
// iteration, while the CPU benchmark totals process time over its iterations and publishes it as
// counters. Station has to be touched before a timed section, because building it encodes audio
// and waits for the server.
extern char** environ;

namespace {

using namespace vd::durav::stream;
namespace fs = std::filesystem;

// Evaluated left to right in whole numbers: 128,000 / 8 = 16,000 bytes a second, times 3 is
// 48,000, halved is 24,000. Grouping 3 / 2 first would truncate to 1.
constexpr std::size_t PREROLL_BYTES = 128'000 / 8 * 3 / 2;  // 1.5 s at 128 kbit/s

// Starts a program found through PATH and returns its pid, or -1 if it could not be started. With
// out_fd at 0 or above, the child's standard output goes there; -1 leaves it inherited. The caller
// has to reap the child.
pid_t spawn(const std::vector<std::string>& args, int out_fd) {
  std::vector<char*> argv;
  // The pointers borrow from args, which outlives the spawn call; the list must end in a null
  // pointer.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (out_fd >= 0) posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Blocks until the child ends, reaps it and returns its user plus system time, or -1 if the wait
// fails. The exit status is not passed on, so a caller who needs success must check the child's
// result itself.
double wait_child_cpu_ms(pid_t pid) {
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) < 0) return -1;
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

// RUSAGE_SELF sums all threads of this process and leaves children out, so work on a background
// thread would count while the server and ffmpeg do not.
double self_cpu_ms() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3 + usage.ru_stime.tv_sec * 1e3 +
         usage.ru_stime.tv_usec / 1e3;
}

struct Station {
  fs::path dir;
  fs::path mp3;
  bool have_ffmpeg = false;
  pid_t server = -1;
  int port = 0;

  Station() {
    // The pid keeps two benchmark runs at the same time from sharing a folder.
    dir = fs::temp_directory_path() / ("vd-bench-stream-" + std::to_string(getpid()));
    fs::create_directories(dir);
    mp3 = dir / "minute.mp3";
    pid_t ff =
        spawn({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=60",
               "-ac", "2", "-ar", "44100", "-b:a", "128k", "-f", "mp3", "-y", mp3.string()},
              -1);
    // Waiting comes before the file checks, since the file is complete only once ffmpeg has ended.
    // The file tests stand in for the exit status.
    have_ffmpeg = ff > 0 && wait_child_cpu_ms(ff) >= 0 && fs::exists(mp3) && fs::file_size(mp3) > 0;
    fs::path script =
        fs::path(__FILE__).parent_path().parent_path() / "tests/servers/stream_server.py";
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"python3", script.string(),     "--rate", "0", "--metaint",
                                     "16000",   "--segment-seconds", "2"};
    if (have_ffmpeg) args.insert(args.end(), {"--audio", mp3.string()});
    server = spawn(args, fds[1]);
    // The parent gives up its copy of the write end, so the read below meets end of file if the
    // server dies before printing its port.
    close(fds[1]);
    FILE* out = fdopen(fds[0], "r");
    // Blocks until the server reports its port, which also holds back the first request until
    // then. Port 0 marks failure.
    if (out && std::fscanf(out, "PORT %d", &port) != 1) port = 0;
    if (out) std::fclose(out);
  }
  ~Station() {
    if (server > 0) {
      // The server runs until told to stop; waiting afterwards leaves no zombie process behind.
      kill(server, SIGTERM);
      waitpid(server, nullptr, 0);
    }
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
};

// The static is built on the first call and destroyed at normal exit, which stops the server and
// removes the folder.
Station& station() {
  static Station s;
  return s;
}

// Opens the station and reads the pre-roll's worth of audio; seconds taken.
double time_to_preroll(const std::string& url, benchmark::State& state) {
  auto start = std::chrono::steady_clock::now();
  auto s = open_station_stream(url, {});
  if (!s) {
    state.SkipWithError(s.error().c_str());
    return 0;
  }
  std::vector<std::uint8_t> buf(8192);
  std::size_t got = 0;
  // Reads may overshoot: three full 8,192-byte reads give 24,576, and the loop stops there.
  while (got < PREROLL_BYTES) {
    auto n = s->reader->read(buf);
    // A read of zero bytes is the end of the stream, so both it and an error mean the pre-roll
    // cannot be filled.
    if (!n || *n == 0) {
      state.SkipWithError(n ? "stream ended early" : n.error().c_str());
      return 0;
    }
    got += *n;
  }
  // The clock is read before the stream and buffer are destroyed, so tearing them down is not
  // timed.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PrerollPlain(benchmark::State& state) {
  station();  // started outside the timing
  for (auto _ : state) state.SetIterationTime(time_to_preroll(station().url("/stream"), state));
}
void BM_PrerollOldIcy(benchmark::State& state) {
  station();  // started outside the timing
  for (auto _ : state) state.SetIterationTime(time_to_preroll(station().url("/legacy"), state));
}
void BM_PrerollHls(benchmark::State& state) {
  station();  // started outside the timing
  for (auto _ : state)
    state.SetIterationTime(time_to_preroll(station().url("/hls/master.m3u8"), state));
}

// The floor: the same bytes over a bare socket, no client library, no parsing.
void BM_PrerollFloor(benchmark::State& state) {
  station();  // started outside the timing
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(station().port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      state.SkipWithError("connect failed");
      break;
    }
    std::string req = "GET /stream HTTP/1.0\r\n\r\n";
    (void)!write(fd, req.data(), req.size());
    std::vector<char> buf(8192);
    std::size_t got = 0;
    // Nothing is parsed here, so the bytes of the answer's head count toward the total too.
    while (got < PREROLL_BYTES) {
      ssize_t n = read(fd, buf.data(), buf.size());
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    close(fd);
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}

void BM_CpuPerMinute(benchmark::State& state) {
  Station& st = station();
  // ffmpeg is needed twice: to make the test audio and to serve as the peer.
  if (!st.have_ffmpeg) {
    state.SkipWithError("ffmpeg not found");
    return;
  }
  double ours = 0, peer = 0, minutes = 0;
  for (auto _ : state) {
    double before = self_cpu_ms();
    auto s = open_station_stream(st.url("/stream?once=1"), {});
    if (!s) {
      state.SkipWithError(s.error().c_str());
      return;
    }
    std::vector<std::uint8_t> buf(8192);
    std::size_t total = 0;
    for (;;) {
      auto n = s->reader->read(buf);
      if (!n || *n == 0) break;
      total += *n;
    }
    ours += self_cpu_ms() - before;
    // Audio time is derived from bytes: 128,000 / 8 * 60 = 960,000 bytes make one minute, so
    // 480,000 bytes add 0.5.
    minutes += static_cast<double>(total) / (128'000 / 8 * 60);

    pid_t ff =
        spawn({"ffmpeg", "-v", "quiet", "-i", st.url("/stream?once=1"), "-f", "null", "-"}, -1);
    peer += ff > 0 ? wait_child_cpu_ms(ff) : 0;
  }
  if (minutes <= 0) return;
  // Both sums are divided by the minutes our reader received, so the two figures share one scale.
  state.counters["ours_cpu_ms_per_min"] = ours / minutes;
  state.counters["ffmpeg_cpu_ms_per_min"] = peer / minutes;
  state.counters["ratio"] = peer > 0 ? ours / peer : 0;
}

// With manual time the library uses the seconds given to SetIterationTime instead of its own
// clock, which keeps setup out of the result.
BENCHMARK(BM_PrerollFloor)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrerollPlain)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrerollOldIcy)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrerollHls)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CpuPerMinute)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
