/*
 * Maps command names to handlers that read typed arguments from the call, act on the engine and
 * answer with a reply. Transport handlers send the engine a command, while volume, balance and
 * equalizer call its setters directly. The sample tap handlers work on a subscriber list and a
 * sleep flag that are shared by the windows, and tie each subscription to the life of its window.
 * Position grids are checked here and then stored under the calling window's label.
 */
#include "audio/commands.h"

#include <cmath>
#include <string>

#include "audio/engine.h"
#include "audio/hooks.h"
#include "audio/position_watch.h"
#include "audio/tap.h"
#include "shell/windowing.h"

namespace vd::audio {

namespace {

using commands::arg;
using commands::Call;
using commands::Reply;
using commands::state;

Engine& engine_of(const Call& call) { return state<Engine>(call, "engine"); }

Reply send_reply(const Call& call, EngineCommand command) {
  engine_of(call).send(std::move(command));
  return Reply::ok();
}

Reply snapshot_cmd(const Call& call) {
  return Reply::ok(snapshot_json(engine_of(call).snapshot()));
}
Reply play_cmd(const Call& call) { return send_reply(call, cmd::Play{}); }
Reply pause_cmd(const Call& call) { return send_reply(call, cmd::PauseToggle{}); }
Reply stop_cmd(const Call& call) { return send_reply(call, cmd::Stop{}); }

Reply skip_cmd(const Call& call) {
  const auto by = arg<std::int32_t>(call, "by");
  return send_reply(call, cmd::Skip{by});
}

Reply seek_cmd(const Call& call) {
  const auto seconds = arg<double>(call, "seconds");
  return send_reply(call, cmd::Seek{seconds});
}

Reply set_volume_cmd(const Call& call) {
  const auto volume = arg<float>(call, "volume");
  engine_of(call).set_volume(volume);
  return Reply::ok();
}

Reply set_balance_cmd(const Call& call) {
  const auto balance = arg<float>(call, "balance");
  engine_of(call).set_balance(balance);
  return Reply::ok();
}

// This and the route, picker and TV check handlers below give fixed answers and never touch the
// engine.
Reply next_sound_mode_cmd(const Call&) { return Reply::ok(""); }

Reply output_route_cmd(const Call&) {
  ojson route = ojson::object();
  route["airplay"] = false;
  route["name"] = "";
  route["tv"] = false;
  route["detail"] = "";
  return Reply::ok(std::move(route));
}

Reply airplay_picker_cmd(const Call&) { return Reply::ok(); }
Reply tv_check_cmd(const Call&) { return Reply::ok(""); }

Reply tv_state_cmd(const Call& call) {
  ojson out = ojson::object();
  out["now"] = snapshot_json(engine_of(call).snapshot());
  // The hooks are optional here: without them, or with a hook left unset, the station and
  // visualizer are null and the command still succeeds.
  auto hooks = call.app ? call.app->states().try_get<AudioHooks>() : nullptr;
  out["station"] = hooks && hooks->current_station ? hooks->current_station() : ojson(nullptr);
  ojson visualizer = nullptr;
  if (hooks && hooks->get_setting) {
    auto value = hooks->get_setting("visualizer");
    if (value && value->is_string()) visualizer = value->get<std::string>();
  }
  out["visualizer"] = std::move(visualizer);
  return Reply::ok(std::move(out));
}

Reply eq_set_cmd(const Call& call) {
  const auto eq = arg<EqSettings>(call, "eq");
  const auto save = arg<bool>(call, "save");
  auto& engine = engine_of(call);
  auto& hooks = state<AudioHooks>(call, "settings");
  // The engine takes the new equalizer before anything is saved, so when saving fails the caller
  // gets an error but the new sound stays in effect.
  engine.set_eq(eq);
  if (!save) return Reply::ok();
  if (!hooks.set_setting) return Reply::fail(commands::state_text(call, "settings"));
  // What is stored is the sanitized form, not the caller's raw values; dumping and parsing turns
  // the ordered JSON into the plain json type given to the hook.
  ojson saved = eq_json(eq_sanitize(eq));
  auto written = hooks.set_setting("eq", json::parse(saved.dump()));
  if (!written) return Reply::fail(written.error());
  return Reply::ok();
}

// The window's subscription ends with the window: one listener per window, however often it
// subscribes, and another for a new window of the same label.
void drop_with_window(const Call& call) {
  auto* system = call.app ? call.app->window_system() : nullptr;
  if (!system || !pcm_subscribers().watch(call.window)) return;
  auto window = system->find(call.window);
  const std::string label = call.window;
  // The listener outlives this call, so it captures its own copy of the label rather than a
  // reference to the call.
  const bool watching = window && window->listen([label](shell::WindowEvent event) {
    if (event == shell::WindowEvent::Destroyed) pcm_subscribers().remove(label);
  });
  // Without a window or a working listener nothing would remove the subscription later, so it is
  // dropped at once.
  if (!watching) pcm_subscribers().remove(label);
}

Reply subscribe_pcm_cmd(const Call& call) {
  auto channel = commands::channel(call, "channel");
  // A new subscription wakes the tap even if pcm_awake had put it to sleep before.
  pcm_asleep().store(false);
  const bool batched = commands::opt<bool>(call, "batch").value_or(false);
  pcm_subscribers().subscribe(call.window, std::move(channel), batched);
  // This must follow subscribe, since on failure it removes the entry that was just added.
  drop_with_window(call);
  return Reply::ok();
}

Reply unsubscribe_pcm_cmd(const Call& call) {
  auto channel = commands::channel(call, "channel");
  // The channel leaves the subscriber list before it is released, so the list does not keep an
  // entry for a released channel.
  pcm_subscribers().unsubscribe(call.window, channel);
  call.app->release_channel(call.window, channel);
  return Reply::ok();
}

Reply pcm_awake_cmd(const Call& call) {
  const auto awake = arg<bool>(call, "awake");
  // The flag is stored before the bell rings, so that whoever the bell wakes can see the new
  // value.
  pcm_asleep().store(!awake);
  tap_doorbell().ring();
  return Reply::ok();
}

Reply pcm_latest_cmd(const Call&) { return Reply::raw({}); }

// grids: [[step, offset], ...] in seconds, what the calling window shows of the position.
Reply watch_position_cmd(const Call& call) {
  const auto pairs = arg<std::vector<std::vector<double>>>(call, "grids");
  auto& watch = state<PositionWatch>(call, "watch");
  if (pairs.size() > MAX_POSITION_GRIDS)
    return Reply::fail("Too many position grids: at most " + std::to_string(MAX_POSITION_GRIDS) +
                       ".");
  std::vector<PositionGrid> grids;
  for (const auto& pair : pairs) {
    // The size test comes first so that pair[0] and pair[1] exist. One bad pair refuses the whole
    // list: [[0.25, 0], [0, 1]] fails on the second step, and because watch.set runs only after
    // the loop, the window's earlier grids stay as they were.
    if (pair.size() != 2 || !std::isfinite(pair[0]) || !std::isfinite(pair[1]) ||
        pair[0] < MIN_POSITION_STEP)
      return Reply::fail("A position grid is a step of at least 0.001 s and an offset.");
    grids.push_back({pair[0], pair[1]});
  }
  watch.set(call.window, std::move(grids));
  return Reply::ok();
}

}  // namespace

void add_audio_commands(commands::Table& table) {
  table.add("snapshot", snapshot_cmd);
  table.add("play", play_cmd);
  table.add("pause", pause_cmd);
  table.add("stop", stop_cmd);
  table.add("skip", skip_cmd);
  table.add("seek", seek_cmd);
  table.add("set_volume", set_volume_cmd);
  table.add("set_balance", set_balance_cmd);
  table.add("next_sound_mode", next_sound_mode_cmd);
  table.add("output_route", output_route_cmd);
  table.add("airplay_picker", airplay_picker_cmd);
  table.add("tv_state", tv_state_cmd);
  table.add_async("tv_check", tv_check_cmd);
  table.add("eq_set", eq_set_cmd);
  table.add("subscribe_pcm", subscribe_pcm_cmd);
  table.add("unsubscribe_pcm", unsubscribe_pcm_cmd);
  table.add("pcm_awake", pcm_awake_cmd);
  table.add("pcm_latest", pcm_latest_cmd);
  table.add("watch_position", watch_position_cmd);
}

}  // namespace vd::audio
