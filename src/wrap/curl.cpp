/*
 * Runs GET requests through libcurl, either to the end in one call or as a stream the reader
 * drives, and splits and resolves URLs. Both kinds of request get their handle from make_easy and
 * parse header lines with HeadState, but collect the body differently. http_get lets curl fill one
 * string up to the cap. HttpStream moves data while open() or read() calls step(): the write
 * callback fills a pending buffer, read() drains it, and the callback pauses curl when the reader
 * falls behind. The callbacks hold bare pointers to this state, so it must stay in place while a
 * transfer runs.
 */
#include "wrap/curl.h"

#include <algorithm>
#include <cstring>

#include "wrap/curl_lazy.h"
#include "wrap/lazy.h"

namespace vd::wrap {
namespace {

// Compared with the unread bytes before a chunk is added, so the buffer can pass this mark by up
// to one chunk.
constexpr std::size_t STREAM_PENDING_CAP = 256 * 1024;
// With a silent socket, this is the longest wait between two looks at the cancel check and the
// head timeout.
constexpr int POLL_SLICE_MS = 100;

using curl_lazy::getinfo;
using curl_lazy::setopt;

// Each deleter names the libcurl call that frees its type; unique_ptr skips it for null, so early
// returns need no cleanup code.
struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;
using Multi = std::unique_ptr<CURLM, MultiDeleter>;
using List = std::unique_ptr<curl_slist, ListDeleter>;
using Url = std::unique_ptr<CURLU, UrlDeleter>;

// The detail is added only when it says something new: "A" with detail "B\n" gives "A: B", while a
// detail of "A" or a bare line break leaves "A".
std::string describe(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) {
    std::string d = detail;
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    if (!d.empty() && d != text) text += ": " + d;
  }
  return text;
}

std::string trim_ascii(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// Changes A to Z only, so the result doesn't depend on the locale and other bytes pass through
// untouched.
std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Searches from the back, so the last of several equal names wins. Stored names are lower case
// already, which is why only the key is converted.
std::optional<std::string> find_header(const std::vector<HttpHeader>& headers,
                                       std::string_view name) {
  std::string key = lower_ascii(std::string(name));
  for (auto it = headers.rbegin(); it != headers.rend(); ++it)
    if (it->name == key) return it->value;
  return std::nullopt;
}

// Head lines of every answer pass through here; a status line starts a new answer (redirects,
// interim answers), so only the last answer's headers stay.
struct HeadState {
  long status = 0;
  std::vector<HttpHeader> headers;
  // When redirects aren't followed, a 3xx answer is the final one and its head must count as
  // complete.
  bool follow = true;
  bool done = false;

  // Takes one header line with its line ending. With follow on, a 302 head with a Location ends in
  // a blank line but leaves done false; the next status line clears it, and the blank line after a
  // 200 head sets done.
  void line(std::string_view raw) {
    std::string text = trim_ascii(raw);
    if (text.rfind("HTTP/", 0) == 0) {
      headers.clear();
      status = 0;
      auto sp = text.find(' ');
      // Reads the number after the first space, so "HTTP/2 200" works without a reason phrase; a
      // status line with no space leaves 0.
      if (sp != std::string::npos) status = std::strtol(text.c_str() + sp + 1, nullptr, 10);
      return;
    }
    if (text.empty()) {
      // A 3xx without a Location, such as 304, leads nowhere further and is therefore final.
      bool interim = status / 100 == 1;
      bool redirect = follow && status / 100 == 3 && find_header(headers, "location");
      if (!interim && !redirect) done = true;
      return;
    }
    // Splits at the first colon only, so a value may contain more: "X: a:80" gives "x" and "a:80".
    // A line without a colon is ignored.
    auto colon = text.find(':');
    if (colon == std::string::npos) return;
    headers.push_back({lower_ascii(trim_ascii(std::string_view(text).substr(0, colon))),
                       trim_ascii(std::string_view(text).substr(colon + 1))});
  }
};

// The data isn't null-terminated, so its length goes along. Returning anything but the full size
// would make curl abort the transfer.
size_t head_callback(char* data, size_t size, size_t n, void* user) {
  static_cast<HeadState*>(user)->line(std::string_view(data, size * n));
  return size * n;
}

// Sees the numeric address about to be connected, not the host name. SOCK_CLOEXEC keeps the socket
// from being inherited by programs the process starts.
curl_socket_t open_socket(void* user, curlsocktype, curl_sockaddr* a) {
  const auto& allow = *static_cast<std::function<bool(const sockaddr*, socklen_t)>*>(user);
  if (!allow(&a->addr, a->addrlen)) return CURL_SOCKET_BAD;
  return ::socket(a->family, a->socktype | SOCK_CLOEXEC, a->protocol);
}

// curl keeps pointers to the header list, the error buffer and the callback data without copying
// them, so they travel together with the handle.
struct Common {
  Easy easy;
  List headers;
  // On the heap for the same reason: curl's socket callback points at it.
  std::unique_ptr<std::function<bool(const sockaddr*, socklen_t)>> allow_peer;
  // On the heap so its address survives moves of Common: curl writes to it.
  std::unique_ptr<char[]> error = std::make_unique<char[]>(CURL_ERROR_SIZE);
};

Result<Common> make_easy(const std::string& url, const HttpOptions& o) {
  // Must come before any other curl call, as the library is opened on demand.
  if (auto loaded = curl_loaded(); !loaded) return fail(loaded.error());
  Common c;
  c.easy.reset(curl_easy_init());
  if (!c.easy) return fail("could not create an HTTP client");
  CURL* h = c.easy.get();
  for (const auto& line : o.headers) {
    // Append returns the head of the list, usually the same pointer as before. The old owner
    // therefore has to release it first, or reset would free the list just extended. On failure
    // the old list is intact and still owned.
    curl_slist* next = curl_slist_append(c.headers.get(), line.c_str());
    if (!next) return fail("could not create an HTTP client");
    c.headers.release();
    c.headers.reset(next);
  }
  const char* protocols = o.https_only ? "https" : "http,https";
  CURLcode rc = CURLE_OK;
  // Keeps the first error and skips the options after it, so a single check at the end covers them
  // all.
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = setopt(h, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, c.error.get());
  set(CURLOPT_URL, url.c_str());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_PROTOCOLS_STR, protocols);
  set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  set(CURLOPT_FOLLOWLOCATION, o.follow_redirects ? 1L : 0L);
  set(CURLOPT_MAXREDIRS, o.max_redirects);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(o.timeout.count()));
  if (!o.user_agent.empty()) set(CURLOPT_USERAGENT, o.user_agent.c_str());
  if (c.headers) set(CURLOPT_HTTPHEADER, c.headers.get());
  if (!o.ca_file.empty()) set(CURLOPT_CAINFO, o.ca_file.c_str());
  if (o.proxy) {
    set(CURLOPT_PROXY, o.proxy->c_str());
    if (!o.proxy->empty()) set(CURLOPT_NOPROXY, "");
  }
  if (o.allow_peer) {
    // The check is copied, so a stream can go on using it after the caller's options are gone.
    c.allow_peer = std::make_unique<std::function<bool(const sockaddr*, socklen_t)>>(o.allow_peer);
    set(CURLOPT_OPENSOCKETFUNCTION, open_socket);
    set(CURLOPT_OPENSOCKETDATA, static_cast<void*>(c.allow_peer.get()));
  }
  if (rc != CURLE_OK) return fail(describe(rc, c.error.get()));
  return c;
}

struct GetState {
  HeadState head;
  std::string body;
  std::size_t max = 0;
  bool cut = false;
};

// The body never exceeds max, so the subtraction can't wrap. With max 10 and 8 bytes held, a chunk
// of 5 keeps 2 and sets cut; a chunk of 2 fits exactly and isn't a cut.
size_t get_write(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<GetState*>(user);
  size_t len = size * n;
  size_t room = s->max - s->body.size();
  if (len > room) {
    s->body.append(data, room);
    s->cut = true;
    return 0;  // stops the transfer
  }
  s->body.append(data, len);
  return len;
}

// The text curl hands out belongs to the handle, so it is copied into the returned string.
std::string effective_url(CURL* h, const std::string& fallback) {
  char* u = nullptr;
  if (getinfo(h, CURLINFO_EFFECTIVE_URL, &u) == CURLE_OK && u) return u;
  return fallback;
}

}  // namespace

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  return find_header(headers, name);
}

Result<HttpResponse> http_get(const std::string& url, const HttpOptions& options) {
  auto common = make_easy(url, options);
  if (!common) return std::move(common).take_error();
  CURL* h = common->easy.get();
  GetState state;
  state.head.follow = options.follow_redirects;
  state.max = options.max_body;
  setopt(h, CURLOPT_HEADERFUNCTION, head_callback);
  setopt(h, CURLOPT_HEADERDATA, &state.head);
  setopt(h, CURLOPT_WRITEFUNCTION, get_write);
  setopt(h, CURLOPT_WRITEDATA, &state);
  CURLcode rc = curl_easy_perform(h);
  // Comes before the look at rc: stopping at the cap makes curl report a write error, which is a
  // success when truncation is allowed.
  if (state.cut) {
    if (!options.truncate) return fail("the answer is too large");
  } else if (rc != CURLE_OK) {
    return fail(describe(rc, common->error.get()));
  }
  HttpResponse r;
  getinfo(h, CURLINFO_RESPONSE_CODE, &r.status);
  // Falls back on the status parsed from the head when curl has none to give.
  if (r.status == 0) r.status = state.head.status;
  r.final_url = effective_url(h, url);
  r.headers = std::move(state.head.headers);
  r.body = std::move(state.body);
  return r;
}

// Lives on the heap and isn't moved after open() has registered its address with curl, so the
// HttpStream's pointer can change hands freely.
struct HttpStream::Impl {
  Common common;
  Multi multi;
  HeadState head;
  std::string pending;
  std::size_t offset = 0;  // consumed part of pending
  // Counts the bytes put into pending over the whole stream, whether read yet or not; the cap is
  // measured against it because pending itself is emptied along the way.
  std::size_t delivered = 0;
  std::size_t max = 0;
  bool truncate = true;
  bool cut = false;
  bool paused = false;
  bool finished = false;
  // Means something only once finished is set.
  CURLcode result = CURLE_OK;
  CancelCheck cancelled;
  std::string url;
  std::string final;

  static size_t write(char* data, size_t size, size_t n, void* user) {
    auto* s = static_cast<Impl*>(user);
    size_t len = size * n;
    // Must come before the append: curl delivers a paused chunk again after resuming, so keeping
    // it here would double it. With 250000 bytes unread, a chunk of 16384 is still accepted and
    // makes 266384; the next one pauses.
    if (s->pending.size() - s->offset >= STREAM_PENDING_CAP) {
      s->paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    size_t room = s->max - s->delivered;
    if (len > room) {
      s->pending.append(data, room);
      s->delivered += room;
      s->cut = true;
      return 0;
    }
    s->pending.append(data, len);
    s->delivered += len;
    return len;
  }

  // One round of transfer work; waits up to POLL_SLICE_MS for the socket.
  Status step(bool until_head) {
    int running = 0;
    CURLMcode mc = curl_multi_perform(multi.get(), &running);
    if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
    int left = 0;
    // The end of the transfer is learned from this message, not from the running count. The multi
    // handle holds a single transfer, so the message needs no matching.
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
      if (msg->msg == CURLMSG_DONE) {
        finished = true;
        result = msg->data.result;
      }
    }
    // Returns without waiting when the caller already has something to act on; polling here would
    // delay bytes that have arrived by up to one slice.
    if (finished || !pending_empty() || (until_head && head.done)) return {};
    mc = curl_multi_poll(multi.get(), nullptr, 0, POLL_SLICE_MS, nullptr);
    if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
    return {};
  }

  bool pending_empty() const { return offset >= pending.size(); }

  // cut is looked at first because the callback's own stop also leaves an error in result.
  Status outcome() const {
    if (cut) {
      if (!truncate) return fail("the answer is too large");
      return {};
    }
    if (result != CURLE_OK) return fail(describe(result, common.error.get()));
    return {};
  }
};

HttpStream::HttpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// libcurl wants the easy handle detached before either handle is cleaned up; this body runs before
// the members are destroyed.
HttpStream::~HttpStream() {
  if (impl_ && impl_->multi && impl_->common.easy)
    curl_multi_remove_handle(impl_->multi.get(), impl_->common.easy.get());
}

Result<std::unique_ptr<HttpStream>> HttpStream::open(const std::string& url,
                                                     const HttpOptions& options,
                                                     CancelCheck cancelled) {
  auto common = make_easy(url, options);
  if (!common) return std::move(common).take_error();
  auto impl = std::make_unique<Impl>();
  impl->common = std::move(common.value());
  impl->max = options.max_body;
  impl->truncate = options.truncate;
  impl->cancelled = std::move(cancelled);
  impl->url = url;
  impl->head.follow = options.follow_redirects;
  impl->multi.reset(curl_multi_init());
  if (!impl->multi) return fail("could not create an HTTP client");
  CURL* h = impl->common.easy.get();
  setopt(h, CURLOPT_HEADERFUNCTION, head_callback);
  setopt(h, CURLOPT_HEADERDATA, &impl->head);
  setopt(h, CURLOPT_WRITEFUNCTION, &Impl::write);
  setopt(h, CURLOPT_WRITEDATA, impl.get());
  CURLMcode mc = curl_multi_add_handle(impl->multi.get(), h);
  if (mc != CURLM_OK) return fail(curl_multi_strerror(mc));
  // Wrapped only after the handle has been added, so each later failure return detaches it through
  // the destructor.
  std::unique_ptr<HttpStream> stream(new HttpStream(std::move(impl)));
  Impl& s = *stream->impl_;

  auto start = std::chrono::steady_clock::now();
  // Each round waits at most one slice. With a silent server, a head timeout of 250 ms is
  // therefore noticed at about 300 ms.
  while (!s.head.done && !s.finished) {
    if (s.cancelled && s.cancelled()) return fail("the request was cancelled");
    if (options.head_timeout.count() > 0 &&
        std::chrono::steady_clock::now() - start >= options.head_timeout)
      return fail(std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                  ": no answer within " + std::to_string(options.head_timeout.count()) + " ms");
    auto st = s.step(true);
    if (!st) return std::move(st).take_error();
  }
  if (!s.head.done) {
    // Ended before a complete head: a transport failure, or an answer without a body.
    auto st = s.outcome();
    if (!st) return std::move(st).take_error();
  }
  // Stored so that final_url() can return a reference that lasts as long as the stream.
  s.final = effective_url(h, url);
  return stream;
}

long HttpStream::status() const {
  long code = 0;
  getinfo(impl_->common.easy.get(), CURLINFO_RESPONSE_CODE, &code);
  return code ? code : impl_->head.status;
}

const std::string& HttpStream::final_url() const { return impl_->final; }

const std::vector<HttpHeader>& HttpStream::headers() const { return impl_->head.headers; }

std::optional<std::string> HttpStream::header(std::string_view name) const {
  return find_header(impl_->head.headers, name);
}

// Takes effect the next time read() finds nothing buffered; bytes already received are still
// handed out first.
void HttpStream::set_cancel(CancelCheck cancelled) { impl_->cancelled = std::move(cancelled); }

// Buffered bytes come first, then the end or the error, then the cancel check, and only then new
// transfer work. What arrived before a failure is thus delivered before the failure is reported.
// An empty target returns 0 without touching the transfer.
Result<std::size_t> HttpStream::read(std::span<std::uint8_t> into) {
  Impl& s = *impl_;
  if (into.empty()) return std::size_t{0};
  for (;;) {
    if (!s.pending_empty()) {
      std::size_t n = std::min(into.size(), s.pending.size() - s.offset);
      if (n) std::memcpy(into.data(), s.pending.data() + s.offset, n);
      s.offset += n;
      // Space is reclaimed only when everything has been read; until then offset marks the
      // consumed front, which saves shifting bytes on each read.
      if (s.pending_empty()) {
        s.pending.clear();
        s.offset = 0;
      }
      // Resumes below half the cap, 131072 unread bytes, so the transfer doesn't flip between
      // paused and running on each read. The flag is cleared before the call because curl may run
      // the write callback inside it, and that may set the flag again.
      if (s.paused && s.pending.size() - s.offset < STREAM_PENDING_CAP / 2) {
        s.paused = false;
        curl_easy_pause(s.common.easy.get(), CURLPAUSE_CONT);
      }
      return n;
    }
    if (s.finished || s.cut) {
      auto st = s.outcome();
      if (!st) return std::move(st).take_error();
      return std::size_t{0};
    }
    // The result looks like the end of the body, so a caller that must tell them apart has to ask
    // its own cancel state.
    if (s.cancelled && s.cancelled()) return std::size_t{0};
    // Nothing is buffered here, so a transfer left paused would bring no bytes however often
    // step() polled.
    if (s.paused) {
      s.paused = false;
      curl_easy_pause(s.common.easy.get(), CURLPAUSE_CONT);
    }
    auto st = s.step(false);
    if (!st) return std::move(st).take_error();
  }
}

// Accepts schemes curl can't transfer, so it also splits addresses http_get would refuse. No
// scheme is guessed: text without one fails.
Result<ParsedUrl> parse_url(const std::string& url) {
  if (auto loaded = curl_loaded(); !loaded) return fail(loaded.error());
  Url u(curl_url());
  if (!u) return fail("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  // curl allocates each part, so it is copied and then freed with curl_free. A part that is absent
  // comes back empty, and the caller picks the default.
  auto part = [&](CURLUPart which, unsigned flags = 0) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(u.get(), which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    std::string text = out;
    curl_free(out);
    return text;
  };
  ParsedUrl p;
  p.scheme = lower_ascii(part(CURLUPART_SCHEME).value_or(""));
  p.host = part(CURLUPART_HOST).value_or("");
  if (auto port = part(CURLUPART_PORT)) {
    long v = std::strtol(port->c_str(), nullptr, 10);
    // Leaves the port unset outside 1 to 65535, which keeps the narrowing cast from changing the
    // number.
    if (v > 0 && v <= 65535) p.port = static_cast<std::uint16_t>(v);
  }
  p.path = part(CURLUPART_PATH).value_or("/");
  p.query = part(CURLUPART_QUERY);
  p.normalized = part(CURLUPART_URL).value_or(url);
  return p;
}

Result<std::string> resolve_url(const std::string& base, const std::string& reference) {
  if (auto loaded = curl_loaded(); !loaded) return fail(loaded.error());
  Url u(curl_url());
  if (!u) return fail("out of memory");
  CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  // Setting a URL on a handle that already holds one resolves it against that one: the path /a/b
  // with the reference c gives /a/c, and an absolute reference replaces the base.
  rc = curl_url_set(u.get(), CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return fail(curl_url_strerror(rc));
  char* out = nullptr;
  rc = curl_url_get(u.get(), CURLUPART_URL, &out, 0);
  if (rc != CURLUE_OK || !out) return fail(curl_url_strerror(rc));
  std::string text = out;
  curl_free(out);
  return text;
}

}  // namespace vd::wrap
