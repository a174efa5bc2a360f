#pragma once
// One command call from a page and the helpers handlers use to read it.
//
// Handlers read parameters with arg<T>/opt<T>/state<T>/channel(); each throws ArgError with the
// dispatcher's exact text, which dispatch_command turns into the answer. ArgError never leaves
// the thread that runs the handler.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/decode.h"
#include "shell/app.h"
#include "util/json.h"
#include "util/result.h"

namespace vd::commands {

// The single answer of a call: a JSON value, raw bytes, or an error text. A large value may come
// as its JSON text already written (`text`, kind Text), which goes to the page as it is.
struct Reply {
  enum class Kind { Value, Bytes, Error, Text };
  Kind kind = Kind::Value;
  ojson value;
  std::vector<std::uint8_t> bytes;
  std::string error;
  std::string text;

  static Reply ok(ojson v = nullptr) { return Reply{Kind::Value, std::move(v), {}, {}, {}}; }
  static Reply raw(std::vector<std::uint8_t> b) {
    return Reply{Kind::Bytes, nullptr, std::move(b), {}, {}};
  }
  static Reply fail(std::string text) {
    return Reply{Kind::Error, nullptr, {}, std::move(text), {}};
  }
  static Reply json_text(std::string t) { return Reply{Kind::Text, nullptr, {}, {}, std::move(t)}; }
  template <class T>
  static Reply from(const Result<T>& r) {
    if (!r) return fail(r.error());
    if constexpr (std::is_same_v<T, void>)
      return ok();
    else
      return ok(ojson(*r));
  }
  static Reply from(const Status& r) { return r ? ok() : fail(r.error()); }
};

struct Call {
  std::string name;
  json args = json::object();  // the argument object; ignored when bytes_payload is set
  bool bytes_payload = false;  // the page sent a raw byte body instead of an object
  std::string window;          // label of the calling window
  shell::App* app = nullptr;
  std::function<void(Reply)> respond;  // called exactly once, by the dispatcher
  // Set when the page takes a large array answer in parts: the handler may send whole elements
  // ahead of its answer, as array texts, from its own thread before it returns. The answer's
  // elements then follow theirs.
  std::function<void(std::string)> part;
};

struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

std::string missing_key_text(const Call& call, const std::string& key);
std::string bad_value_text(const Call& call, const std::string& key, const std::string& message);
std::string bytes_payload_text(const Call& call, const std::string& key);
std::string state_text(const Call& call, const std::string& key);

namespace detail {
// The member under `key`, or nullptr when absent; throws for a bytes payload.
const json* member(const Call& call, const std::string& key);
}  // namespace detail

// A required data parameter.
template <class T>
T arg(const Call& call, const std::string& key) {
  const json* v = detail::member(call, key);
  if (!v) throw ArgError(missing_key_text(call, key));
  auto r = decode<T>(*v);
  if (!r) throw ArgError(bad_value_text(call, key, r.error()));
  return std::move(*r);
}

// An optional data parameter: a missing member and null both mean absent.
template <class T>
std::optional<T> opt(const Call& call, const std::string& key) {
  const json* v = detail::member(call, key);
  if (!v || v->is_null()) return std::nullopt;
  auto r = decode<T>(*v);
  if (!r) throw ArgError(bad_value_text(call, key, r.error()));
  return std::move(*r);
}

// A registered state object, named by the handler's parameter name for the error text.
template <class T>
T& state(const Call& call, const std::string& key) {
  auto object = call.app ? call.app->states().try_get<T>() : nullptr;
  if (!object) throw ArgError(state_text(call, key));
  return *object;
}

template <class T>
std::shared_ptr<T> state_ptr(const Call& call, const std::string& key) {
  auto object = call.app ? call.app->states().try_get<T>() : nullptr;
  if (!object) throw ArgError(state_text(call, key));
  return object;
}

// A byte channel the page created; the page sends it as "__CHANNEL__:<id>".
std::shared_ptr<shell::ByteChannel> channel(const Call& call, const std::string& key);

}  // namespace vd::commands
