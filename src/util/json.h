#pragma once
// JSON conventions: settings use the sorted `json` (keys in byte order at every depth); command
// results and events use `ojson` (declared key order). Dumps never throw on bad UTF-8.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vd {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// Compact text with invalid UTF-8 replaced by U+FFFD.
std::string dump(const json& value);
std::string dump(const ojson& value);

// Parses a whole document; nullopt on any syntax error (never throws).
std::optional<json> parse_json(std::string_view text);
std::optional<ojson> parse_ojson(std::string_view text);

// A 32-bit float as the double whose shortest form matches the float's ("0.7", "5.0");
// non-finite values become null.
ojson float_json(float value);
// The same for 64-bit values: null when not finite.
ojson double_json(double value);

}  // namespace vd
