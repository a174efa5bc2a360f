/*
 * Gathers the command handlers of the program's parts into one table, which run_app builds once
 * and then uses to dispatch the calls from its windows.
 */
#include "audio/commands.h"
#include "audio/queue_commands.h"
#include "dock/drag.h"
#include "durav/commands.h"
#include "lib/commands.h"
#include "lib/setup.h"
#include "lib/update.h"
#include "library/commands.h"
#include "markets/commands.h"
#include "settings/commands.h"
#include "skins/skins.h"
#include "timers/commands.h"
#include "visualizers/commands.h"
#include "windows/builder.h"
#include "windows/layouts.h"
#include "windows/shade.h"

namespace vd::lib {

// Each call adds its own group to the same table, so a new group becomes reachable through
// dispatch only once it is added here.
commands::Table build_command_table() {
  commands::Table table;
  add_settings_commands(table);
  add_core_commands(table);
  add_update_commands(table);
  audio::add_audio_commands(table);
  audio::add_queue_commands(table);
  library::add_library_commands(table);
  durav::add_durav_commands(table);
  add_timers_commands(table);
  windows::add_builder_commands(table);
  dock::add_drag_commands(table);
  windows::add_shade_commands(table);
  windows::add_layout_commands(table);
  add_skin_commands(table);
  vis::add_visualizer_commands(table);
  add_markets_commands(table);
  return table;
}

}  // namespace vd::lib
