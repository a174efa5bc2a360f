#include "markets/markets.h"

namespace vd {

Markets::Markets() = default;

std::optional<ojson> Markets::cached() const {
  std::lock_guard lock(mutex_);
  return day_;
}

void Markets::store(ojson day) {
  std::lock_guard lock(mutex_);
  day_ = std::move(day);
}

}  // namespace vd
