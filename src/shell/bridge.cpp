/*
 * Builds the scripts that connect a page to the shell and translates between JSON texts and the
 * command types. A posted text becomes an InvokeMessage through parse_invoke; the command's reply
 * goes back as reply_text, or, when large, as script calls from part_script and answer_script.
 * Reply texts put the id first, which answer_script relies on when it inserts the part count.
 */
#include "shell/bridge.h"

#include <utility>

#include "shell/base64.h"
#include "util/json_text.h"

namespace vd::shell {

namespace {

// Continues the function that bridge_script opens, which is where `label` comes from. The id is
// read from the text up front so that a rejected post can still be answered with an error under
// the same id.
constexpr std::string_view BRIDGE_BODY = R"JS(
  const ipc = window.webkit.messageHandlers.ipc;
  const fire = (type, text) => document.dispatchEvent(new CustomEvent(type, { detail: text }));
  document.addEventListener('dorv:hello', () => fire('dorv:welcome', JSON.stringify({ label })));
  document.addEventListener('dorv:invoke', (e) => {
    // Only events dispatched on this document itself, never ones bubbling up from a node.
    if (e.target !== document || e.eventPhase !== Event.AT_TARGET) return;
    const text = e.detail;
    if (typeof text !== 'string') return;
    let id;
    try {
      id = JSON.parse(text).id;
    } catch (_) {
      return;
    }
    const failed = (err) => fire('dorv:reply', JSON.stringify({ id, error: String((err && err.message) || err) }));
    // An empty answer was handed to the page by the shell itself.
    ipc.postMessage(text).then((answer) => answer && fire('dorv:reply', answer), failed);
  });
  window.__dorvEvent = (text) => fire('dorv:event', text);
})();
)JS";

// A JSON string is a JavaScript string literal.
std::string literal(std::string_view text) { return dump(json(std::string(text))); }

}  // namespace

std::string bridge_script(std::string_view label) {
  return "(() => {\n  const label = " + literal(label) + ";" + std::string(BRIDGE_BODY);
}

Result<InvokeMessage> parse_invoke(std::string_view text) {
  // Room for the message's own two levels around arguments nested as deep as commands accept;
  // a command refuses deeper arguments with its own text.
  auto doc = parse_json(text, 2 * MAX_JSON_DEPTH);
  if (!doc || !doc->is_object()) return fail("malformed command message");
  auto id = doc->find("id");
  auto name = doc->find("name");
  // The id must be a non-negative whole number: -1, 1.5 and "1" all fail.
  if (id == doc->end() || !id->is_number_unsigned() || name == doc->end() || !name->is_string())
    return fail("malformed command message");
  InvokeMessage m;
  m.id = id->get<std::uint64_t>();
  m.name = name->get<std::string>();
  auto bytes = doc->find("bytes");
  // With bytes present, any args are ignored and m.args stays the empty object.
  if (bytes != doc->end()) {
    if (!bytes->is_string()) return fail("malformed command message");
    auto body = base64_decode(bytes->get<std::string>());
    if (!body) return fail("malformed command message");
    m.bytes_payload = true;
    m.body = std::move(*body);
    return m;
  }
  auto args = doc->find("args");
  // Absent or null args also leave the empty object.
  if (args != doc->end() && !args->is_null()) m.args = std::move(*args);
  return m;
}

namespace {

// What dump gives for {"id", "ok"}, without parsing the answer back into a tree.
std::string text_prefix(std::uint64_t id) { return "{\"id\":" + std::to_string(id) + ",\"ok\":"; }

}  // namespace

std::string reply_text(std::uint64_t id, commands::Reply&& reply) {
  // as_const picks the overload below; without it this call would recurse into itself.
  if (reply.kind != commands::Reply::Kind::Text) return reply_text(id, std::as_const(reply));
  std::string out = std::move(reply.text);
  // For id 7 and the text `[5]` the result is `{"id":7,"ok":[5]}`; the extra 1 in the capacity
  // check is for the closing brace.
  auto prefix = text_prefix(id);
  // Within the capacity the text usually has spare, this moves the bytes in place.
  if (out.capacity() < out.size() + prefix.size() + 1) out.reserve(out.size() + prefix.size() + 1);
  out.insert(0, prefix);
  out += '}';
  return out;
}

std::string reply_text(std::uint64_t id, const commands::Reply& reply) {
  if (reply.kind == commands::Reply::Kind::Text) {
    std::string out = text_prefix(id);
    out.reserve(out.size() + reply.text.size() + 1);
    out += reply.text;
    out += '}';
    return out;
  }
  // ojson keeps insertion order, so the id is written first.
  ojson out = ojson::object();
  out["id"] = id;
  switch (reply.kind) {
    case commands::Reply::Kind::Value:
      out["ok"] = reply.value;
      break;
    case commands::Reply::Kind::Bytes:
      out["bytes"] = base64_encode(reply.bytes);
      break;
    case commands::Reply::Kind::Error:
      out["error"] = reply.error;
      break;
    case commands::Reply::Kind::Text:
      break;
  }
  return dump(out);
}

namespace {

// Only the value goes through append_ascii, so head and tail must be ASCII already. The reserve is
// a lower bound, as escaping can lengthen the value.
std::string page_script(std::string_view head, std::string_view value, std::string_view tail) {
  static constexpr std::string_view CALL = "__dorvAnswer(";
  std::string out;
  out.reserve(CALL.size() + head.size() + value.size() + tail.size() + 1);
  out += CALL;
  out += head;
  // All ASCII, the engine keeps the script one byte a character.
  append_ascii(out, value);
  out += tail;
  out += ')';
  return out;
}

}  // namespace

std::string part_script(std::uint64_t id, std::string_view rows) {
  return page_script("{\"id\":" + std::to_string(id) + ",\"part\":", rows, "}");
}

// With parts, the count goes in after the id: `{"id":7,"ok":[5]}` and 2 parts give
// `__dorvAnswer({"id":7,"parts":2,"ok":[5]})`.
std::string answer_script(std::string_view reply_text, std::size_t parts) {
  if (parts == 0) return page_script({}, reply_text, {});
  // After the id, which every reply text starts with.
  auto comma = reply_text.find(',');
  if (comma == std::string_view::npos) comma = reply_text.size();
  std::string head(reply_text.substr(0, comma));
  head += ",\"parts\":" + std::to_string(parts);
  return page_script(head, reply_text.substr(comma), {});
}

std::string event_script(std::string_view event, const ojson& payload) {
  ojson out = ojson::object();
  out["event"] = std::string(event);
  out["payload"] = payload;
  // Dumped twice: first to JSON text, then to a string literal, because __dorvEvent takes the text
  // as one string.
  return "window.__dorvEvent(" + literal(dump(out)) + ")";
}

}  // namespace vd::shell
