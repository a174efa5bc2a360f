#pragma once

#include "commands/dispatch.h"

namespace vd {

// sleep_set, alarm_set, timers_state.
void add_timers_commands(commands::Table& table);

}  // namespace vd
