#pragma once
// Thin RAII layer over libcurl: a blocking GET for small bodies and a pull-style stream for
// endless ones. Every request and redirect is limited to http and https (https alone on request),
// proxies come from the usual environment variables, and curl's error codes become text here.
// libcurl itself is opened on the first call; when it cannot be, every call fails with the reason
// ("could not load libcurl.so.4: ...").

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/socket.h>

#include "util/result.h"

namespace vd::wrap {

struct HttpOptions {
  std::string user_agent;
  // Extra request headers as "Name: value".
  std::vector<std::string> headers;
  std::chrono::milliseconds connect_timeout{10'000};
  // Whole-request limit; 0 means none (endless bodies).
  std::chrono::milliseconds timeout{0};
  bool follow_redirects = true;
  long max_redirects = 10;
  // Refuse http:// for the request and for redirects.
  bool https_only = false;
  // CA bundle (PEM file) used instead of the system bundle; empty: the system store.
  std::string ca_file;
  // HttpStream::open only: give up when the head of the answer has not arrived within this
  // time after the start; 0 means wait as long as the connection lives.
  std::chrono::milliseconds head_timeout{0};
  // Body cap enforced in the write callback. Past it the transfer stops; `truncate` keeps the
  // first max_body bytes as a success, otherwise the request fails with "the answer is too large".
  std::size_t max_body = std::numeric_limits<std::size_t>::max();
  bool truncate = true;
  // Asked before every connection (each address tried, each redirect); false refuses that
  // address and the request fails as unable to connect. Called on the request's thread.
  std::function<bool(const sockaddr* address, socklen_t length)> allow_peer;
  // Nothing: the proxy the environment names (libcurl's reading of http_proxy, https_proxy,
  // all_proxy and no_proxy). Empty: straight to the server, whatever the environment says.
  // Otherwise this proxy, whatever no_proxy says. allow_peer sees the proxy when one is used.
  std::optional<std::string> proxy;
};

struct HttpHeader {
  std::string name;   // ASCII lower case
  std::string value;  // trimmed
};

struct HttpResponse {
  long status = 0;
  std::string final_url;
  std::vector<HttpHeader> headers;  // of the last answer after redirects
  std::string body;

  // Value of the last header of that (lower-case) name.
  std::optional<std::string> header(std::string_view name) const;
};

// Blocking GET. Any status counts as an answer; a failure to send gives curl's description of the
// error, then ": " and curl's detail text when it has one. Any thread.
Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options);

// A GET whose body is pulled piece by piece. open() returns once the head of the final answer
// is in; read() then yields body bytes. One thread at a time uses an HttpStream.
class HttpStream {
public:
  // Returns true when the reader should give up waiting (checked about every 100 ms).
  using CancelCheck = std::function<bool()>;

  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  // Fails with the client's error text; an error status is not a failure (see status()).
  static Result<std::unique_ptr<HttpStream>> open(const std::string& url,
                                                  const HttpOptions& options,
                                                  CancelCheck cancelled = {});

  long status() const;
  const std::string& final_url() const;
  const std::vector<HttpHeader>& headers() const;
  std::optional<std::string> header(std::string_view name) const;

  // Blocks until at least one byte is there; 0 at the end of the body (also once cancelled).
  Result<std::size_t> read(std::span<std::uint8_t> into);
  void set_cancel(CancelCheck cancelled);

  struct Impl;

private:
  explicit HttpStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// URL helpers over curl's URL parser; errors are its texts.
struct ParsedUrl {
  std::string scheme;                 // lower case
  std::string host;                   // empty when none
  std::optional<std::uint16_t> port;  // only when written in the address
  std::string path;                   // "/" at least for hierarchical addresses
  std::optional<std::string> query;
  std::string normalized;  // the whole address in curl's normalised form
};
Result<ParsedUrl> parse_url(const std::string& url);
// Resolves a reference (absolute or relative) against a base address; returns the normalised text.
Result<std::string> resolve_url(const std::string& base, const std::string& reference);

}  // namespace vd::wrap
