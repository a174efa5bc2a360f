#pragma once
// The page bridge: the user script that runs in the isolated world "dorv" of each top frame,
// the message it posts for a command, and the script texts that reach the page.
//
// Page -> bridge: DOM CustomEvent "dorv:invoke" whose detail is the JSON text
//   {"id":N,"name":"...","args":{...}}  or  {"id":N,"name":"...","bytes":"<base64>"}.
// Bridge -> page: "dorv:reply" {"id":N,"ok":value} | {"id":N,"bytes":"<base64>"} |
//   {"id":N,"error":"text"}; "dorv:event" {"event":"name","payload":value};
//   "dorv:welcome" {"label":"main"} in answer to a synchronous "dorv:hello", which is how a
//   page learns that it runs in the shell.
// A large answer goes to the page's own world instead, as the scripts answer_script and
// part_script give; the bridge is then answered with an empty text. Byte channel messages go
// there too, to BYTES_BODY.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"
#include "util/json.h"
#include "util/result.h"

namespace vd::shell {

inline constexpr const char* BRIDGE_WORLD = "dorv";
inline constexpr const char* BRIDGE_HANDLER = "ipc";

struct InvokeMessage {
  std::uint64_t id = 0;
  std::string name;
  json args = json::object();
  bool bytes_payload = false;
  std::vector<std::uint8_t> body;
};

// The user script for a window with this label.
std::string bridge_script(std::string_view label);

// Parses the text the bridge posts; fails on anything but the two shapes above.
Result<InvokeMessage> parse_invoke(std::string_view text);

// The reply text for the bridge to hand to the page.
std::string reply_text(std::uint64_t id, const commands::Reply& reply);
// The same; an answer already written as text is wrapped in its own buffer, not copied.
std::string reply_text(std::uint64_t id, commands::Reply&& reply);

// Answers at least this long reach the page through answer_script.
inline constexpr std::size_t LARGE_ANSWER_BYTES = 1 << 20;
// Scripts that hand an answer to the page's main world, `__dorvAnswer(<object>)` in ASCII
// alone (a script of this form is read by the engine's JSON reader): the reply text, with
// `"parts":K` after its id when K parts of its array came ahead, each as {"id":N,"part":[...]}.
std::string answer_script(std::string_view reply_text, std::size_t parts = 0);
std::string part_script(std::uint64_t id, std::string_view rows);

// Scripts to evaluate in the bridge's world.
std::string event_script(std::string_view event, const ojson& payload);

// The function body that hands a channel message to the page's own world, called with the
// channel's number as `channel` and the bytes in base64 as `data`: it does nothing on a page
// that takes no bytes.
inline constexpr std::string_view BYTES_BODY = "window.__dorvBytes?.(channel, data)";

}  // namespace vd::shell
