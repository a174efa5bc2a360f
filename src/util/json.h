#pragma once
// JSON conventions: settings use the sorted `json` (keys in byte order at every depth); command
// results and events use `ojson` (declared key order). Dumps never throw on bad UTF-8.

#include <cmath>
#include <cstddef>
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

// The deepest nesting of arrays and objects any JSON the program reads from outside may have.
// The library's writer and copies recurse once per level, so deeper values would overflow the
// stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;

// Whether the nesting of arrays and objects in `text` stays within `limit` (strings are skipped;
// the text need not be valid JSON). Linear, no recursion.
bool json_text_depth_within(std::string_view text, std::size_t limit = MAX_JSON_DEPTH);
// The same for a value already built. Iterative.
bool json_depth_within(const json& value, std::size_t limit = MAX_JSON_DEPTH);

// Parses a whole document; nullopt on any syntax error or on nesting deeper than `max_depth`
// (never throws). Every JSON read from a file or the network comes through these.
std::optional<json> parse_json(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);
std::optional<ojson> parse_ojson(std::string_view text, std::size_t max_depth = MAX_JSON_DEPTH);

// A 32-bit float as the double whose shortest form matches the float's ("0.7", "5.0");
// non-finite values become null.
ojson float_json(float value);
// The same for 64-bit values: null when not finite.
ojson double_json(double value);

}  // namespace vd
