/*
 * Opens a station by one of two routes and hands back its type, title interval and a body still to
 * be read. The libcurl route wraps the open stream in a small adapter. The socket route resolves,
 * connects, sends the request, then parses the head through a buffered reader that goes on to
 * serve as the body. On both, config.open_by bounds the waits of the open and is lifted before the
 * body is returned, so a long-playing stream isn't cut off by it. Waits that the deadline
 * shortened fail with OPEN_TOO_LONG instead of an ordinary time-out.
 */
#include "durav/stream/request.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "durav/stream/icy.h"
#include "durav/stream/text.h"
#include "wrap/curl.h"

namespace vd::durav::stream {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
// Longest single poll, and so roughly the longest a cancel goes unnoticed in wait_fd.
constexpr int POLL_SLICE_MS = 100;

// Codes without a case, such as 306 or 599, give nullptr; status_text relies on that to put in its
// placeholder.
const char* reason_phrase(long code) {
  switch (code) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 102:
      return "Processing";
    case 103:
      return "Early Hints";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 207:
      return "Multi-Status";
    case 208:
      return "Already Reported";
    case 226:
      return "IM Used";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Range Not Satisfiable";
    case 417:
      return "Expectation Failed";
    case 418:
      return "I'm a teapot";
    case 421:
      return "Misdirected Request";
    case 422:
      return "Unprocessable Entity";
    case 423:
      return "Locked";
    case 424:
      return "Failed Dependency";
    case 426:
      return "Upgrade Required";
    case 428:
      return "Precondition Required";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 451:
      return "Unavailable For Legal Reasons";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 505:
      return "HTTP Version Not Supported";
    case 506:
      return "Variant Also Negotiates";
    case 507:
      return "Insufficient Storage";
    case 508:
      return "Loop Detected";
    case 510:
      return "Not Extended";
    case 511:
      return "Network Authentication Required";
    default:
      return nullptr;
  }
}

// Tab and 0x20 to 0x7E pass, and so does an empty string. Bytes from 0x80 up are refused whether
// char is signed (they're negative, below 0x20) or unsigned (above 0x7E).
bool visible_ascii(const std::string& s) {
  for (char c : s)
    if ((c < 0x20 || c > 0x7E) && c != '\t') return false;
  return true;
}

// Both requests call this first. legacy_icy_request pastes parts of the address into its request
// lines, where a CR or LF would begin a new header line. The cast keeps UTF-8 bytes from counting
// as negative and being refused as control characters.
Status check_address(const std::string& address) {
  for (char c : address)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
      return fail("the address holds control characters");
  return {};
}

// Gives the libcurl stream the BodyReader interface and owns it, so dropping the body drops the
// stream.
class HttpBody final : public BodyReader {
public:
  explicit HttpBody(std::unique_ptr<wrap::HttpStream> s) : s_(std::move(s)) {}
  Result<std::size_t> read(std::span<std::uint8_t> into) override { return s_->read(into); }
  void set_cancel(CancelCheck cancelled) override { s_->set_cancel(std::move(cancelled)); }

private:
  std::unique_ptr<wrap::HttpStream> s_;
};

// Takes the number instead of reading errno, because connect_to also gets one from SO_ERROR and
// the time-outs pass ETIMEDOUT themselves.
std::string system_text(int err) { return std::strerror(err); }

// Sole owner of a descriptor; copying is deleted so that it is closed once. A negative value is
// allowed, which lets connect_to wrap the result of socket() before checking it.
class Fd {
public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

private:
  int fd_;
};

// Waits for `events` on fd in short slices, so a cancelled reader stops promptly.
// Returns 1 when ready, 0 on time-out or cancel, -1 with errno on error.
int wait_fd(int fd, short events, milliseconds timeout, const CancelCheck& cancelled) {
  // Fixed once, so neither the slices nor interrupted polls lengthen the whole wait.
  auto deadline = Clock::now() + timeout;
  for (;;) {
    // Checked before the time left, so a cancel is seen even with a time-out of 0, which returns
    // without polling.
    if (cancelled && cancelled()) return 0;
    // Rounded up, so a time-out is only told once the deadline has really passed.
    auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    // With 250 ms left the polls last at most 100, 100 and about 50 ms, with the cancel check
    // between them.
    int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, POLL_SLICE_MS)));
    if (r < 0 && errno == EINTR) continue;
    // An error or hang-up on the socket also counts as ready; the caller's next socket call then
    // tells what happened. 0 only means that this slice ran out.
    if (r != 0) return r < 0 ? -1 : 1;
  }
}

// Turns the non-blocking socket into a source that waits for data. A read of 0 bytes means either
// that the server closed the connection or that the reader was cancelled.
class SocketSource final : public RawSource {
public:
  SocketSource(std::unique_ptr<Fd> fd, milliseconds timeout)
      : fd_(std::move(fd)), timeout_(timeout) {}

  // Reads fail with OPEN_TOO_LONG once open_by has passed; set while the head is read.
  void set_open_by(std::optional<Clock::time_point> open_by) { open_by_ = open_by; }

  Result<std::size_t> read_some(std::span<std::uint8_t> into,
                                const CancelCheck& cancelled) override {
    for (;;) {
      // Carries just the deadline, in the form that open_late and open_wait accept. It is rebuilt
      // on each round so that a retry sees the time now left.
      StreamOptions limit;
      limit.open_by = open_by_;
      if (open_late(limit)) return fail(OPEN_TOO_LONG);
      const milliseconds wait = open_wait(timeout_, limit);
      int w = wait_fd(fd_->get(), POLLIN, wait, cancelled);
      if (w < 0) return fail(system_text(errno));
      if (w == 0) {
        if (cancelled && cancelled()) return std::size_t{0};
        // A wait shorter than timeout_ can only come from the deadline. With a time-out of 10 s
        // and 4 s left, running out after 4 s is OPEN_TOO_LONG, not a time-out of the socket.
        if (wait < timeout_) return fail(OPEN_TOO_LONG);
        return fail(system_text(ETIMEDOUT));
      }
      ssize_t n = ::recv(fd_->get(), into.data(), into.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      // Poll can report data that recv then doesn't find; going round again waits anew instead of
      // failing the stream.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return fail(system_text(errno));
    }
  }

private:
  std::unique_ptr<Fd> fd_;
  milliseconds timeout_;
  std::optional<Clock::time_point> open_by_;
};

// `timeout` is already cut to the open's deadline; `cut` tells that it was, so that running out
// of it is the deadline's failure.
Result<std::unique_ptr<Fd>> connect_to(const std::string& host, std::uint16_t port,
                                       milliseconds timeout, bool cut) {
  std::string name = host;
  // An IPv6 host in an address is bracketed, but getaddrinfo wants it bare: "[::1]" becomes "::1".
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
    name = name.substr(1, name.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = ::getaddrinfo(name.c_str(), std::to_string(port).c_str(), &hints, &found);
  // EAI_SYSTEM means that the reason is in errno; the other codes have their text in gai_strerror.
  if (rc != 0) return fail(rc == EAI_SYSTEM ? system_text(errno) : gai_strerror(rc));
  if (!found) return fail(NO_HOST_FOUND);
  // Frees the list on every return below; found stays usable until then.
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);

  // Non-blocking, so connect returns at once and wait_fd can limit the wait. Close-on-exec keeps
  // the socket out of programs the process starts.
  auto fd = std::make_unique<Fd>(::socket(
      found->ai_family, found->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, found->ai_protocol));
  if (fd->get() < 0) return fail(system_text(errno));
  if (::connect(fd->get(), found->ai_addr, found->ai_addrlen) != 0) {
    // EINPROGRESS is the normal answer of a non-blocking connect; anything else has failed
    // already.
    if (errno != EINPROGRESS) return fail(system_text(errno));
    int w = wait_fd(fd->get(), POLLOUT, timeout, {});
    if (w < 0) return fail(system_text(errno));
    if (w == 0) return fail(cut ? OPEN_TOO_LONG : system_text(ETIMEDOUT));
    // A failed connect makes the socket writable too, so readiness alone proves nothing. SO_ERROR
    // holds the real outcome, 0 for connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd->get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0)
      return fail(system_text(errno));
    if (err != 0) return fail(system_text(err));
  }
  return fd;
}

// `timeout` and `cut` as for connect_to.
Status write_all(int fd, std::string_view data, milliseconds timeout, bool cut) {
  // A send may take only part: if 150 of 200 bytes go out, the view shrinks to the last 50 and the
  // loop goes on. The time-out applies to each wait for room, not to the whole request.
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a closed connection into an EPIPE error; without it SIGPIPE could end the
    // process.
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n > 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int w = wait_fd(fd, POLLOUT, timeout, {});
      if (w < 0) return fail(system_text(errno));
      if (w == 0) return fail(cut ? OPEN_TOO_LONG : system_text(ETIMEDOUT));
      continue;
    }
    return fail(system_text(errno));
  }
  return {};
}

}  // namespace

// Rounded up like the wait in wait_fd, so a wait cut to the deadline doesn't end just before it
// and leave open_late still false. For a wait of 5000 ms with 1200.4 ms left the result is 1201
// ms.
milliseconds open_wait(milliseconds wait, const StreamOptions& config) {
  if (!config.open_by) return wait;
  auto left = std::chrono::ceil<milliseconds>(*config.open_by - Clock::now());
  return std::max(milliseconds{0}, std::min(wait, left));
}

// Without a deadline this is false, so callers needn't check for one.
bool open_late(const StreamOptions& config) {
  return config.open_by && Clock::now() >= *config.open_by;
}

std::string status_text(long code) {
  const char* phrase = reason_phrase(code);
  return std::to_string(code) + " " + (phrase ? phrase : "<unknown status code>");
}

Result<StationResponse> request_station(const std::string& address, const StreamOptions& config) {
  if (auto st = check_address(address); !st) return std::move(st).take_error();
  if (open_late(config)) return fail(OPEN_TOO_LONG);
  wrap::HttpOptions options;
  options.user_agent = USER_AGENT;
  options.headers = {ICY_HEADER};
  // The deadline can pass after the check above and make open_wait return 0, which libcurl takes
  // as its default connect time-out, not as no time. 1 ms keeps the limit real.
  options.connect_timeout = std::max(open_wait(config.connect, config), milliseconds{1});
  options.head_timeout = std::max(open_wait(config.connect + config.read, config), milliseconds{1});
  options.ca_file = config.ca_file;
  // The callback holds its own copy of the deadline, so it doesn't depend on the caller's config
  // while the stream keeps it.
  StreamOptions limit;
  limit.open_by = config.open_by;
  auto stream = wrap::HttpStream::open(address, options, [limit] { return open_late(limit); });
  // Once the deadline has passed it is given as the cause, since the stream's own error may be no
  // more than the cancel it led to.
  if (!stream) return fail(open_late(config) ? std::string(OPEN_TOO_LONG) : stream.error());
  // The deadline is the open's; the body is read without it.
  (*stream)->set_cancel({});
  long status = (*stream)->status();
  if (status < 200 || status > 299) return fail("the station answered " + status_text(status));

  StationResponse r;
  // A type with other bytes is left out, not refused: content_type stays empty, as when the header
  // is missing.
  if (auto type = (*stream)->header("content-type"); type && visible_ascii(*type))
    r.content_type = *type;
  if (auto metaint = (*stream)->header("icy-metaint")) r.metaint = parse_metaint(*metaint);
  // Has to be read before the next line moves the stream into the body.
  r.final_address = (*stream)->final_url();
  r.body = std::make_unique<HttpBody>(std::move(stream.value()));
  return r;
}

Result<StationResponse> legacy_icy_request(const std::string& address,
                                           const StreamOptions& config) {
  if (auto st = check_address(address); !st) return std::move(st).take_error();
  auto url = wrap::parse_url(address);
  if (!url) return std::move(url).take_error();
  if (url->host.empty()) return fail(NO_HOST);
  std::uint16_t port = url->port.value_or(DEFAULT_HTTP_PORT);

  if (open_late(config)) return fail(OPEN_TOO_LONG);
  // Worked out before connecting, so that connect_to can tell the deadline's failure from a plain
  // connect time-out.
  const bool cut = open_wait(config.connect, config) < config.connect;
  auto fd = connect_to(url->host, port, open_wait(config.connect, config), cut);
  if (!fd) return std::move(fd).take_error();

  std::string target = url->path;
  if (url->query) target += "?" + *url->query;
  // HTTP/1.0 has no chunked transfer, and with the connection closed at the end, what follows the
  // head is the plain stream. The Host line names the port even when it is the default.
  std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + url->host + ":" +
                        std::to_string(port) + "\r\nUser-Agent: " + USER_AGENT +
                        "\r\nIcy-MetaData: 1\r\nConnection: close\r\n\r\n";
  // The limit is taken afresh, because connecting has used up part of the time before the
  // deadline.
  auto written = write_all(fd.value()->get(), request, open_wait(config.read, config),
                           open_wait(config.read, config) < config.read);
  if (!written) return std::move(written).take_error();

  auto source = std::make_unique<SocketSource>(std::move(fd.value()), config.read);
  // The source moves into the reader below, but the object stays where it is on the heap; this
  // pointer is valid for as long as the reader lives.
  SocketSource* socket = source.get();
  socket->set_open_by(config.open_by);
  auto reader = std::make_unique<BufferedReader>(std::move(source), SOCKET_BUFFER);
  // Dropping the reader on failure closes the connection.
  auto head = read_icy_head(*reader);
  if (!head) return std::move(head).take_error();
  // Without this, a read after open_by would fail with OPEN_TOO_LONG in the middle of playback.
  // From here on config.read alone limits each wait.
  socket->set_open_by(std::nullopt);
  StationResponse r;
  r.content_type = head->content_type;
  r.metaint = head->metaint;
  // The reader that parsed the head must also serve the body, since its buffer may already hold
  // the first stream bytes.
  r.body = std::move(reader);
  r.final_address = address;
  return r;
}

}  // namespace vd::durav::stream
