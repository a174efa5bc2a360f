#pragma once
// Market quotes: a lock over an optional cached day of quotes.

#include <mutex>
#include <optional>

#include "util/json.h"

namespace vd {

class Markets {
public:
  Markets();

  std::optional<ojson> cached() const;
  void store(ojson day);

private:
  mutable std::mutex mutex_;
  std::optional<ojson> day_;
};

}  // namespace vd
