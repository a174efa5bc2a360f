// The window commands: openers, dock_rects, shade and tuck, layouts.

#include <cstdint>

#include "windows/builder.h"
#include "windows/layouts.h"
#include "windows/shade.h"

namespace vd::windows {

namespace {

using commands::Call;
using commands::Reply;

// Taking the opener as a template argument makes each instantiation an ordinary function from Call
// to Reply, so every open_* command can be registered without a wrapper of its own. The opener's
// Status becomes the reply, failure text included.
template <Status (*Open)(shell::App&)>
Reply open_command(const Call& call) {
  return Reply::from(Open(*call.app));
}

Reply dock_rects(const Call& call) { return Reply::ok(dock_rects_json(*call.app)); }

Reply window_shade(const Call& call) {
  double bar = commands::arg<double>(call, "bar");
  (void)commands::opt<std::string>(call, "label");
  // The window that folds is call.window, the one attached to the call; the optional label does
  // not select another. The value sent back is the one shade_window returns, not the requested
  // bar.
  auto folded = shade_window(*call.app, call.window, bar);
  if (!folded) return Reply::fail(folded.error());
  return Reply::ok(*folded);
}

// Here the label argument does pick the window, so one window can ask about another.
Reply window_shaded(const Call& call) {
  auto label = commands::arg<std::string>(call, "label");
  return Reply::ok(is_window_shaded(*call.app, label));
}

Reply minimize_player(const Call& call) {
  (void)commands::opt<std::uint64_t>(call, "testBackMs");
  // The group call hands nothing back to check, so the reply is ok whatever it did.
  minimize_player_group(*call.app);
  return Reply::ok();
}

Reply layouts(const Call& call) {
  return Reply::ok(list_layouts(commands::state<Settings>(call, "settings")));
}

Reply layout_save(const Call& call) {
  auto name = commands::arg<std::string>(call, "name");
  auto& settings = commands::state<Settings>(call, "settings");
  auto saved = save_layout(*call.app, settings, name);
  if (!saved) return Reply::fail(saved.error());
  // The reply carries the name as stored, which can differ from the one sent: "  My   desk " comes
  // back as "My desk". A caller that goes on to show or select the layout should use the reply.
  return Reply::ok(*saved);
}

Reply layout_delete(const Call& call) {
  auto name = commands::arg<std::string>(call, "name");
  return Reply::from(delete_layout(commands::state<Settings>(call, "settings"), name));
}

Reply layout_default(const Call& call) {
  // Leaving the name out is meaningful: it clears the default layout instead of failing.
  auto name = commands::opt<std::string>(call, "name");
  return Reply::from(set_default_layout(commands::state<Settings>(call, "settings"), name));
}

Reply layout_apply(const Call& call) {
  auto name = commands::arg<std::string>(call, "name");
  (void)commands::state<Settings>(call, "settings");
  return Reply::from(apply_layout(*call.app, name));
}

}  // namespace

// The openers go in with add_async because their window calls wait for the main loop.
void add_builder_commands(commands::Table& table) {
  table.add_async("open_durav", open_command<open_stations_window>);
  table.add_async("open_library", open_command<open_library_window>);
  table.add_async("open_playlist", open_command<open_playlist_window>);
  table.add_async("open_visualizer", open_command<open_visualizer_window>);
  table.add_async("open_eq", open_command<open_eq_window>);
  table.add("dock_rects", dock_rects);
}

void add_shade_commands(commands::Table& table) {
  table.add_async("window_shade", window_shade);
  table.add("window_shaded", window_shaded);
  table.add("minimize_player", minimize_player);
}

// Of these five commands layout_apply alone opens windows, through the same openers as the open_*
// commands, and so it alone is async.
void add_layout_commands(commands::Table& table) {
  table.add("layouts", layouts);
  table.add("layout_save", layout_save);
  table.add("layout_delete", layout_delete);
  table.add("layout_default", layout_default);
  table.add_async("layout_apply", layout_apply);
}

}  // namespace vd::windows
