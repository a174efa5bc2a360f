#pragma once
// The engine type the core commands take from the registry. A placeholder until the engine's
// own type is wired in here.

namespace vd::lib {

struct EngineStandIn {};
using SelftestEngine = EngineStandIn;

}  // namespace vd::lib
