#pragma once
// A tiny scripted TCP server on 127.0.0.1 for stream tests. Each connection runs the handler on
// its own thread with the request head already read; the destructor stops and joins everything.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vd::test {

class Connection {
public:
  Connection(int fd, std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}

  std::string head;  // request line and headers
  std::string method;
  std::string path;  // with the query

  // False once the peer is gone or the server stops.
  bool send(std::string_view bytes) { return send_on(fd_, bytes); }
  // Sends `first` to `other`, then copies bytes both ways between the peer and `other` until
  // one of them closes or the server stops (a proxy's tunnel).
  void relay(int other, std::string_view first = {}) {
    if (!send_on(other, first)) return;
    pollfd p[2] = {{fd_, POLLIN, 0}, {other, POLLIN, 0}};
    char buf[16384];
    while (!stopping_) {
      if (::poll(p, 2, 50) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!p[i].revents) continue;
        ssize_t n = ::recv(p[i].fd, buf, sizeof buf, 0);
        if (n <= 0 || !send_on(p[1 - i].fd, std::string_view(buf, static_cast<std::size_t>(n))))
          return;
      }
    }
  }
  // Sleeps until the server stops or the time is up; false when stopping.
  bool pause(std::chrono::milliseconds d) {
    auto end = std::chrono::steady_clock::now() + d;
    while (std::chrono::steady_clock::now() < end) {
      if (stopping_) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stopping_;
  }
  // Waits until the peer closes or the server stops (a stalled answer).
  void hold() {
    char buf[256];
    while (!stopping_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0 && ::recv(fd_, buf, sizeof buf, 0) <= 0) return;
    }
  }
  bool peer_closed() {
    char c;
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && ::recv(fd_, &c, 1, MSG_PEEK) <= 0;
  }

  bool read_head() {
    char buf[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      if (stopping_) return false;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      head.append(buf, static_cast<std::size_t>(n));
    }
    auto sp1 = head.find(' ');
    auto sp2 = head.find(' ', sp1 + 1);
    method = head.substr(0, sp1);
    path = head.substr(sp1 + 1, sp2 - sp1 - 1);
    return true;
  }

private:
  bool send_on(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
      if (stopping_) return false;
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, 50);
      if (r <= 0) continue;
      ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

  int fd_;
  std::atomic<bool>& stopping_;
};

class LocalServer {
public:
  using Handler = std::function<void(Connection&)>;

  explicit LocalServer(Handler handler) : handler_(std::move(handler)) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listen_fd_, 64) != 0)
      throw std::runtime_error("listen failed");
    socklen_t len = sizeof a;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }
  ~LocalServer() { stop(); }
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  void stop() {
    if (stopping_.exchange(true)) return;
    acceptor_.join();
    std::vector<std::thread> workers;
    {
      std::lock_guard lock(mutex_);
      workers.swap(workers_);
    }
    for (auto& t : workers) t.join();
    ::close(listen_fd_);
  }

  std::uint16_t port() const { return port_; }
  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  // Request heads in arrival order.
  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  int connections() const { return accepted_; }

private:
  void accept_loop() {
    while (!stopping_) {
      pollfd p{listen_fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      ++accepted_;
      std::lock_guard lock(mutex_);
      workers_.emplace_back([this, fd] {
        Connection c(fd, stopping_);
        if (c.read_head()) {
          {
            std::lock_guard l(mutex_);
            requests_.push_back(c.head);
          }
          handler_(c);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      });
    }
  }

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> workers_;
  std::vector<std::string> requests_;
};

// Sends `text` one byte per `step` on every connection, giving up after `limit`; counts the
// connections whose peer went away before that.
struct Trickle {
  std::string text;
  std::chrono::milliseconds step{20};
  std::chrono::milliseconds limit{6000};
  std::atomic<int> left_by_peer{0};

  void serve(Connection& c) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (std::size_t i = 0; std::chrono::steady_clock::now() < end; ++i) {
      if (c.peer_closed() || !c.send(std::string_view(text).substr(i % text.size(), 1))) {
        ++left_by_peer;
        return;
      }
      if (!c.pause(step)) return;
    }
  }
};

// "HTTP/1.1 200 OK" style head with the given headers and an empty line.
inline std::string http_head(std::string_view status_line,
                             const std::vector<std::string>& headers = {}) {
  std::string out(status_line);
  out += "\r\n";
  for (const auto& h : headers) out += h + "\r\n";
  out += "\r\n";
  return out;
}

// A whole answer with Content-Length and Connection: close.
inline std::string http_answer(std::string_view status_line, std::string_view content_type,
                               std::string_view body) {
  std::vector<std::string> headers = {"Content-Length: " + std::to_string(body.size()),
                                      "Connection: close"};
  if (!content_type.empty()) headers.push_back("Content-Type: " + std::string(content_type));
  return http_head(status_line, headers) + std::string(body);
}

}  // namespace vd::test
