#pragma once

#include "commands/dispatch.h"

namespace vd {

// get_setting, set_setting.
void add_settings_commands(commands::Table& table);

}  // namespace vd
