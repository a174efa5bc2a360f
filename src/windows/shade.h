#pragma once
// Shaded windows (label to the height before shading) and windows tucked away with the player.

#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace vd {

class Shades {
public:
  Shades();

  std::size_t size() const;

private:
  mutable std::mutex mutex_;
  std::map<std::string, double> heights_;
};

class Tucked {
public:
  Tucked();

  std::vector<std::string> labels() const;

private:
  mutable std::mutex mutex_;
  std::vector<std::string> labels_;
};

}  // namespace vd
