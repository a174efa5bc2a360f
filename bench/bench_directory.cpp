// Station search through the directory fail-over: a healthy first server, next to one or two
// first servers that stall (past the time limit) or refuse the connection; and the reading of a
// 200-station answer, over the network and from text alone.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "durav/directory.h"
#include "durav/station.h"

#ifndef VD_SOURCE_DIR
namespace {
// Times station searches against a local fake directory whose servers can be told to fail, and the
// parsing of the same answer without a network. main() builds the answer text, the temporary
// folder and the fake server first, because the benchmarks reach them through globals, and frees
// them after the run. Each search benchmark picks a server order and sets or clears faults, then
// search() does the timed rounds.
std::string bench_source_dir() {
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
}
}  // namespace
// Set ahead of the includes below so that they can use it, and only when the build has not given a
// value.
#define VD_SOURCE_DIR bench_source_dir()
#endif

#include "servers/fake_https.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using vd::durav::Directory;
using vd::durav::DirectoryConfig;
using vd::test::FakeHttpsDirectory;

constexpr auto STALL_TIMEOUT = 200ms;
constexpr int STATIONS = 200;

// Both are created in main() before any benchmark runs and deleted after the last one.
FakeHttpsDirectory* fake = nullptr;
vd::test::TempDir* dir = nullptr;
std::string answer_200;

// A port on 127.0.0.1 that nothing listens on: bound, then closed.
std::string refused_base() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  // The port is left at 0, so the system picks a free one; getsockname reads it back, which has to
  // happen before the close.
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return "https://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
}

std::string station_answer(int count) {
  nlohmann::json list = nlohmann::json::array();
  for (int i = 0; i < count; ++i) {
    char uuid[40];
    // For i = 255 this gives 000000ff-0000-4000-8000-0000000000ff: 36 characters and the end mark,
    // within the 40 bytes.
    std::snprintf(uuid, sizeof uuid, "%08x-0000-4000-8000-%012x", i, i);
    list.push_back({{"stationuuid", uuid},
                    {"name", "Station " + std::to_string(i)},
                    {"url", "http://radio.invalid/stream/" + std::to_string(i)},
                    {"url_resolved", "http://radio.invalid/stream/" + std::to_string(i) + ".mp3"},
                    {"homepage", "http://radio.invalid/"},
                    {"favicon", "http://radio.invalid/icon.png"},
                    {"tags", "jazz,blues,news"},
                    {"country", "Somewhere"},
                    {"countrycode", "NL"},
                    {"language", "dutch,english"},
                    {"codec", "MP3"},
                    {"bitrate", 128},
                    {"votes", i * 3},
                    {"clickcount", i * 7},
                    {"lastcheckok", 1}});
  }
  return list.dump();
}

// A Directory that tries `servers` in this order (read from a fresh server file).
Directory make_directory(const std::vector<std::string>& servers) {
  nlohmann::json a = servers;
  // The stream is a temporary, so the file is written out and closed at the end of this statement,
  // before the Directory is made.
  std::ofstream(*dir / "durav-servers.json", std::ios::trunc) << a.dump();
  DirectoryConfig c;
  c.server_list_path = *dir / "durav-servers.json";
  c.all_servers_base = fake->base(0);
  // The fallback holds the same servers in the same order as the file, so both sources name the
  // same first server.
  c.fallback = servers;
  c.timeout = STALL_TIMEOUT;
  c.ca_file = fake->ca_file();
  // The test servers are reached by port number, as the address from refused_base() shows.
  c.allow_ports = true;
  return Directory(c);
}

// Runs a name search with a new Directory each round, so every round meets the same first servers.
void search(benchmark::State& state, const std::vector<std::string>& servers) {
  std::size_t found = 0;
  for (auto _ : state) {
    // Made inside the timed loop, so each round also pays for writing the server file and setting
    // up the Directory.
    Directory directory = make_directory(servers);
    auto r = directory.search("name", "jazz", 0);
    if (!r.ok()) {
      state.SkipWithError(r.error().c_str());
      return;
    }
    found = r->size();
  }
  state.counters["stations"] = static_cast<double>(found);
}

// Faults stay on the shared fake server until they are changed, and an empty string clears one.
// Server 3 is not touched here, so it is the healthy one in each order.
void set_faults(const std::string& first, const std::string& second) {
  fake->set_fault(1, first);
  fake->set_fault(2, second);
}

void BM_SearchHealthyFirst(benchmark::State& state) {
  set_faults("", "");
  search(state, {fake->base(3), fake->base(1), fake->base(2)});
}

void BM_SearchFirstStalls(benchmark::State& state) {
  set_faults("stall", "");
  search(state, {fake->base(1), fake->base(3), fake->base(2)});
  // Clears the fault even when the search failed, since search() returns normally after an error.
  // The refusing benchmarks count on this, as they set no faults themselves.
  set_faults("", "");
}

void BM_SearchTwoStall(benchmark::State& state) {
  set_faults("stall", "stall");
  search(state, {fake->base(1), fake->base(2), fake->base(3)});
  set_faults("", "");
}

void BM_SearchFirstRefuses(benchmark::State& state) {
  search(state, {refused_base(), fake->base(3), fake->base(1)});
}

void BM_SearchTwoRefuse(benchmark::State& state) {
  search(state, {refused_base(), refused_base(), fake->base(3)});
}

void BM_Read200Text(benchmark::State& state) {
  for (auto _ : state) {
    auto r = vd::durav::read_station_list(answer_200);
    benchmark::DoNotOptimize(r);
  }
  // The total over all iterations, from which the library works out bytes per second.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * answer_200.size()));
  state.counters["stations"] = STATIONS;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  answer_200 = station_answer(STATIONS);
  dir = new vd::test::TempDir();
  // Four servers, numbered 0 to 3: 0 is given as all_servers_base and 1 to 3 take part in the
  // searches.
  fake = new FakeHttpsDirectory(4);
  fake->set_response("/json/stations/search", answer_200);

  // Stalled searches wait out the time limit; a few rounds are enough.
  for (auto* b : {benchmark::RegisterBenchmark("search/healthy_first", BM_SearchHealthyFirst),
                  benchmark::RegisterBenchmark("search/first_refuses", BM_SearchFirstRefuses),
                  benchmark::RegisterBenchmark("search/two_refuse", BM_SearchTwoRefuse)})
    b->Unit(benchmark::kMillisecond)->UseRealTime();
  for (auto* b : {benchmark::RegisterBenchmark("search/first_stalls", BM_SearchFirstStalls),
                  benchmark::RegisterBenchmark("search/two_stall", BM_SearchTwoStall)})
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
  benchmark::RegisterBenchmark("read_200_stations/text", BM_Read200Text)
      ->Unit(benchmark::kMicrosecond);

  std::printf("directory time limit %lld ms; answers of %d stations (%zu bytes)\n",
              static_cast<long long>(STALL_TIMEOUT.count()), STATIONS, answer_200.size());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  delete fake;
  delete dir;
  return 0;
}
