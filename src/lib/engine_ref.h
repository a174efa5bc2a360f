#pragma once
// The engine type the core commands take from the registry.

#include "audio/engine.h"

namespace vd::lib {

using SelftestEngine = audio::Engine;

}  // namespace vd::lib
