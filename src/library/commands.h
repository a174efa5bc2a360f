#pragma once
// The library commands: folders, rescans, hiding, status, the song list, playing and queueing
// songs by id, and showing files in the file manager; with them the list and preset commands.

#include "commands/dispatch.h"

namespace vd::library {

// Adds the list and preset commands too.
void add_library_commands(commands::Table& table);
void add_list_commands(commands::Table& table);
void add_preset_commands(commands::Table& table);

}  // namespace vd::library
