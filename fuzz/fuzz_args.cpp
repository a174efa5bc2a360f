// Argument decoding of a few handler shapes on arbitrary JSON: every call is answered once,
// never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "lib/engine_ref.h"
#include "lib/setup.h"
#include "settings/settings.h"
#include "support/fake_app.h"

namespace {

using vd::commands::Call;
using vd::commands::Reply;
namespace c = vd::commands;

// Sends fuzzed JSON through the command dispatcher and aborts unless the call is accepted and
// answered exactly once. Three local handlers cover numbers, lists and a nested record like this
// one, and five further command names are tried on the same table. The first input byte chooses
// the command and the surroundings, and the rest becomes the arguments. The table is shared
// between runs, while the app and its state are built anew for each.
struct Place {
  std::string label;
  double x = 0;
  std::optional<std::uint32_t> w;
};

// A missing label or x, or a value of the wrong type, throws. A missing or null w leaves the field
// empty.
void from_json(const vd::json& j, Place& p) {
  j.at("label").get_to(p.label);
  j.at("x").get_to(p.x);
  if (auto it = j.find("w"); it != j.end() && !it->is_null()) p.w = it->get<std::uint32_t>();
}

Reply numbers(const Call& call) {
  auto a = c::arg<std::int32_t>(call, "a");
  auto b = c::opt<double>(call, "b");
  auto id = c::arg<std::uint64_t>(call, "id");
  auto f = c::opt<float>(call, "gain");
  vd::ojson out = {{"a", a}, {"id", id}};
  if (b) out["b"] = *b;
  if (f) out["gain"] = vd::float_json(*f);
  return Reply::ok(out);
}

// The reply is the total length: two names, no flags and three ids give 5.
Reply lists(const Call& call) {
  auto names = c::arg<std::vector<std::string>>(call, "names");
  auto flags = c::opt<std::vector<bool>>(call, "flags");
  auto ids = c::opt<std::vector<std::uint8_t>>(call, "ids");
  return Reply::ok(names.size() + (flags ? flags->size() : 0) + (ids ? ids->size() : 0));
}

Reply record(const Call& call) {
  auto p = c::arg<Place>(call, "place");
  auto any = c::arg<vd::ojson>(call, "data");
  auto maybe = c::opt<std::optional<std::string>>(call, "label");
  return Reply::ok(vd::ojson{{"label", p.label}, {"data", any}, {"has", maybe.has_value()}});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Built once, so later runs do not pay for registering every command again.
  static vd::commands::Table table = [] {
    auto t = vd::lib::build_command_table();
    // Names no real command has, so the table keeps these.
    t.add("fuzz_numbers", numbers);
    t.add("fuzz_lists", lists);
    t.add("fuzz_record", record);
    return t;
  }();
  static const char* names[] = {"fuzz_numbers", "fuzz_lists", "fuzz_record",  "get_setting",
                                "report",       "selftest",   "pending_link", "set_setting"};
  if (size < 1) return 0;
  // With eight names the low three bits pick the command; 0x10 adds the engine state and 0x20
  // marks a bytes payload. 0x35 therefore calls selftest with both.
  unsigned selector = data[0];
  std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = vd::parse_json(text);

  vd::test::FakeApp app;
  // A store without a folder: set_setting fails before touching the disk.
  app.states().manage(vd::Settings::from_text("settings.json", ""));
  if (selector & 0x10)
    app.states().manage(std::make_shared<vd::lib::SelftestEngine>(
        vd::audio::EngineSender{}, std::make_shared<vd::audio::EngineShared>()));

  Call call;
  call.name = names[selector % (sizeof names / sizeof names[0])];
  // Text that does not parse is passed on as a JSON string, so handlers also meet arguments that
  // are not an object.
  call.args = parsed ? *parsed : vd::json(std::string(text));
  call.bytes_payload = (selector & 0x20) != 0;
  call.app = &app;
  int replies = 0;
  call.respond = [&replies](Reply r) {
    ++replies;
    if (r.kind == Reply::Kind::Value) (void)vd::dump(r.value);
  };
  // The count is checked right after dispatch returns, so a reply that came later would count as
  // missing.
  if (!vd::commands::dispatch_command(table, std::move(call)) || replies != 1) std::abort();
  return 0;
}
