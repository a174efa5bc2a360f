#include "dock/drag.h"

namespace vd {

Drags::Drags() = default;

std::optional<std::string> Drags::window() const {
  std::lock_guard lock(mutex_);
  return window_;
}

}  // namespace vd
