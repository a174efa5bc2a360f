#pragma once
// Starts tests/servers/fake_https_directory.py with a CA and a server certificate for
// 127.0.0.1 (and CERTIFIED_NAME) made by the openssl command line, and edits its responses, faults
// and log.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace vd::test {

// Runs argv and waits; true on exit status 0.
inline bool run_program(const std::vector<std::string>& argv) {
  // Everything the child needs is made before fork: the test process has other threads.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A public-looking name that the server certificate also holds, for tests that reach the
// server through a proxy of their own and map the name to an address with their own resolver.
inline constexpr const char* CERTIFIED_NAME = "vis.example.org";

// A CA and a server certificate for 127.0.0.1 and CERTIFIED_NAME in `dir`.
inline void make_test_certificates(const std::filesystem::path& dir) {
  auto p = [&](const char* name) { return (dir / name).string(); };
  std::ofstream(dir / "ext.cnf") << "subjectAltName=IP:127.0.0.1,DNS:" << CERTIFIED_NAME
                                 << "\nbasicConstraints=CA:FALSE\n";
  bool ok = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", p("ca.key"), "-out",
                         p("ca.pem"), "-days", "2", "-subj", "/CN=Test CA"}) &&
            run_program({"openssl", "req", "-newkey", "ec", "-pkeyopt",
                         "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", p("server.key"),
                         "-out", p("server.csr"), "-subj", "/CN=127.0.0.1"}) &&
            run_program({"openssl", "x509", "-req", "-in", p("server.csr"), "-CA", p("ca.pem"),
                         "-CAkey", p("ca.key"), "-CAcreateserial", "-out", p("server.pem"), "-days",
                         "2", "-extfile", p("ext.cnf")});
  if (!ok) throw std::runtime_error("openssl could not make the test certificates");
}

class FakeHttpsDirectory {
public:
  explicit FakeHttpsDirectory(int count) {
    make_test_certificates(dir_.path());
    std::filesystem::create_directories(dir_ / "responses");
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe");
    std::string script = std::string(VD_SOURCE_DIR) + "/tests/servers/fake_https_directory.py";
    std::string cert = (dir_ / "server.pem").string(), key = (dir_ / "server.key").string();
    std::string root = dir_.path().string(), n = std::to_string(count);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      close(in[1]);
      close(out[0]);
      execlp("python3", "python3", script.c_str(), cert.c_str(), key.c_str(), root.c_str(),
             n.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    auto ports = nlohmann::json::parse(line, nullptr, false);
    if (!ports.is_array() || ports.size() != static_cast<std::size_t>(count))
      throw std::runtime_error("the fake directory did not start");
    for (const auto& port : ports) ports_.push_back(port.get<int>());
  }
  ~FakeHttpsDirectory() {
    close(stdin_);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  FakeHttpsDirectory(const FakeHttpsDirectory&) = delete;
  FakeHttpsDirectory& operator=(const FakeHttpsDirectory&) = delete;

  std::string name(int i) const { return "127.0.0.1:" + std::to_string(ports_.at(i)); }
  std::string base(int i) const { return "https://" + name(i); }
  std::string ca_file() const { return (dir_ / "ca.pem").string(); }

  // Body for a path on every server, or on one server (index >= 0).
  void set_response(const std::string& path, const std::string& body, int index = -1) {
    std::string file = path.substr(1);
    for (auto& ch : file)
      if (ch == '/') ch = '_';
    auto folder = index < 0 ? dir_ / "responses" : dir_ / "responses" / std::to_string(index);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / file, std::ios::binary | std::ios::trunc) << body;
  }
  // A status ("404", "503", ...), "broken", "stall", "cut", "redirect <address>", or "" for none.
  void set_fault(int index, const std::string& kind) {
    if (kind.empty())
      faults_.erase(std::to_string(index));
    else
      faults_[std::to_string(index)] = kind;
    std::ofstream(dir_ / "faults.json", std::ios::trunc) << faults_.dump();
  }

  struct Logged {
    int server;
    std::string path, query, agent;
  };
  std::vector<Logged> log() const {
    std::vector<Logged> out;
    std::ifstream in(dir_ / "log.jsonl");
    for (std::string line; std::getline(in, line);) {
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) continue;
      out.push_back({j["server"].get<int>(), j["path"].get<std::string>(),
                     j["query"].get<std::string>(), j["agent"].get<std::string>()});
    }
    return out;
  }
  void clear_log() { std::filesystem::remove(dir_ / "log.jsonl"); }

private:
  TempDir dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::vector<int> ports_;
  nlohmann::json faults_ = nlohmann::json::object();
};

}  // namespace vd::test
