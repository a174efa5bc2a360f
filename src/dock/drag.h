#pragma once
// The window drag under way, if any.

#include <mutex>
#include <optional>
#include <string>

namespace vd {

class Drags {
public:
  Drags();

  std::optional<std::string> window() const;

private:
  mutable std::mutex mutex_;
  std::optional<std::string> window_;  // label of the window being dragged
};

}  // namespace vd
