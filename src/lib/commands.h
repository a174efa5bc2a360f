#pragma once

#include <string>

#include "commands/dispatch.h"

namespace vd::lib {

// report, selftest, pending_link.
void add_core_commands(commands::Table& table);

// The link waiting to be opened, taken (and cleared) by pending_link. Nothing sets one yet.
void set_pending_link(std::string link);

}  // namespace vd::lib
