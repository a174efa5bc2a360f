#include "windows/shade.h"

namespace vd {

Shades::Shades() = default;

std::size_t Shades::size() const {
  std::lock_guard lock(mutex_);
  return heights_.size();
}

Tucked::Tucked() = default;

std::vector<std::string> Tucked::labels() const {
  std::lock_guard lock(mutex_);
  return labels_;
}

}  // namespace vd
