#pragma once

#include "commands/dispatch.h"

namespace vd {

// markets_today, markets_key. The key lives in a SecretStore state when one is registered
// (tests), else in the desktop keyring; quotes come from a MarketsSource state when registered.
void add_markets_commands(commands::Table& table);

}  // namespace vd
