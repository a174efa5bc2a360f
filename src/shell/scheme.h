#pragma once
// URL schemes the pages load resources from: the embedded assets ("dorv", the app's only
// trusted origin) and the four resource schemes filled by later areas.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vd::shell {

inline constexpr const char* ASSET_SCHEME = "dorv";
inline constexpr const char* APP_ORIGIN = "dorv://localhost";
// Registration order of the resource schemes.
inline constexpr const char* RESOURCE_SCHEMES[] = {"art", "favicon", "skin", "vis"};

struct SchemeRequest {
  std::string scheme;
  std::string uri;
  std::string path;  // "/" when the address has none; no query
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::vector<std::uint8_t> body;
  std::string window;  // label of the requesting window, empty when unknown
};

struct SchemeResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in order; Content-Type among them
  std::vector<std::uint8_t> body;
};

// Answers a request once, from any thread; later calls are ignored. A responder dropped
// without an answer answers 404 with an empty body.
class SchemeResponder {
public:
  using Finish = std::function<void(SchemeResponse)>;
  explicit SchemeResponder(Finish finish);
  void respond(SchemeResponse response) const;

private:
  struct State;
  std::shared_ptr<State> state_;
};

// A handler may answer at once or keep the responder and answer later from its own thread.
using SchemeHandler = std::function<void(const SchemeRequest&, SchemeResponder)>;

struct SchemeHandlers {
  SchemeHandler art;
  SchemeHandler favicon;
  SchemeHandler skin;
  SchemeHandler vis;
};

}  // namespace vd::shell
