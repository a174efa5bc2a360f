#include "timers/timers.h"

namespace vd {

Timers::Timers() = default;

bool Timers::idle() const {
  std::lock_guard lock(mutex_);
  return !sleep_running_ && !alarm_pending_;
}

}  // namespace vd
