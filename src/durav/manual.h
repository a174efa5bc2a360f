#pragma once
// Stations the listener types in: the address check of `durav_manual` and the record it makes.

#include <cstdint>
#include <string>
#include <string_view>

#include "durav/station.h"
#include "util/result.h"

namespace vd::durav {

// FNV-1a 64-bit of the bytes, as 16 lower-case hexadecimal digits.
std::string fnv1a_hex(std::string_view bytes);

// The record for an address (used as given) and a name; never fails.
Station manual_station(const std::string& address, std::string_view name);

// Trims and parses the address, refuses schemes other than http and https, and builds the
// station from the address as the parser writes it back.
Result<Station> make_manual_station(std::string_view url, std::string_view name);

}  // namespace vd::durav
