#pragma once
// Natural order: case-blind letters, digit runs by value, exact bytes to break ties.

#include <string_view>

namespace vd {

// Negative, zero or positive, like a three-way compare.
int natural_compare(std::string_view a, std::string_view b);

// natural_compare of two byte paths read as lossy UTF-8, as a strict weak order.
bool natural_less(std::string_view path_a, std::string_view path_b);

}  // namespace vd
