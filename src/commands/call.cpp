#include "commands/call.h"

#include <charconv>

namespace vd::commands {

std::string missing_key_text(const Call& call, const std::string& key) {
  return "invalid args `" + key + "` for command `" + call.name + "`: command " + call.name +
         " missing required key " + key;
}

std::string bad_value_text(const Call& call, const std::string& key, const std::string& message) {
  return "invalid args `" + key + "` for command `" + call.name + "`: " + message;
}

std::string bytes_payload_text(const Call& call, const std::string& key) {
  return "invalid args `" + key + "` for command `" + call.name + "`: command " + call.name +
         " expected a value for key " + key + " but the IPC call used a bytes payload";
}

std::string state_text(const Call& call, const std::string& key) {
  return "state not managed for field `" + key + "` on command `" + call.name +
         "`. You must call `.manage()` before using this command";
}

namespace detail {
const json* member(const Call& call, const std::string& key) {
  if (call.bytes_payload) throw ArgError(bytes_payload_text(call, key));
  if (!call.args.is_object()) return nullptr;
  auto it = call.args.find(key);
  return it == call.args.end() ? nullptr : &*it;
}
}  // namespace detail

std::shared_ptr<shell::ByteChannel> channel(const Call& call, const std::string& key) {
  const json* v = detail::member(call, key);
  if (!v) throw ArgError(missing_key_text(call, key));
  static constexpr std::string_view prefix = "__CHANNEL__:";
  std::string text = v->is_string() ? v->get<std::string>() : std::string();
  std::uint64_t id = 0;
  bool good = text.starts_with(prefix);
  if (good) {
    const char* b = text.data() + prefix.size();
    const char* e = text.data() + text.size();
    auto [end, ec] = std::from_chars(b, e, id);
    good = ec == std::errc() && end == e && b != e;
  }
  if (!good) throw ArgError(bad_value_text(call, key, "invalid channel " + describe_json(*v)));
  auto ch = call.app ? call.app->channel(call.window, id) : nullptr;
  if (!ch)
    throw ArgError(bad_value_text(call, key, "channel " + std::to_string(id) + " not found"));
  return ch;
}

}  // namespace vd::commands
