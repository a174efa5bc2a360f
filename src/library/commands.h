#pragma once
// The library commands: folders, rescans, hiding, status, the song list, playing and queueing
// songs by id, and showing files in the file manager.

#include "commands/dispatch.h"

namespace vd::library {

void add_library_commands(commands::Table& table);

}  // namespace vd::library
