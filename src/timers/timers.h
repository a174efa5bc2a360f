#pragma once
// Sleep timer and alarm state; idle at start.

#include <mutex>

namespace vd {

class Timers {
public:
  Timers();

  bool idle() const;

private:
  mutable std::mutex mutex_;
  bool sleep_running_ = false;
  bool alarm_pending_ = false;
};

}  // namespace vd
