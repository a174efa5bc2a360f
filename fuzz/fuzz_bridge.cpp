// The command message a page posts through the bridge, and the texts sent back.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "shell/base64.h"
#include "shell/bridge.h"
#include "shell/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto m = vd::shell::parse_invoke(text)) {
    (void)vd::shell::reply_text(m->id, vd::commands::Reply::raw(m->body));
    (void)vd::shell::reply_text(m->id, vd::commands::Reply::fail(m->name));
  }
  if (auto raw = vd::shell::base64_decode(text)) {
    if (vd::shell::base64_encode(*raw) != text) __builtin_trap();
  }
  (void)vd::shell::percent_decode(text);
  return 0;
}
