#include "lib/commands.h"
#include "lib/setup.h"
#include "settings/commands.h"

namespace vd::lib {

commands::Table build_command_table() {
  commands::Table table;
  add_settings_commands(table);
  add_core_commands(table);
  return table;
}

}  // namespace vd::lib
