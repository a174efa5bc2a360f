#pragma once

#include "commands/dispatch.h"

namespace vd::vis {

// visualizers_list, visualizers_refresh. Both need a VisualizerRoots state; the refresh fetches
// from a CatalogSource state when one is registered (tests), else from the built-in catalog.
void add_visualizer_commands(commands::Table& table);

}  // namespace vd::vis
