/*
 * Parses JSON text with a callback that keeps a set of keys for each open object, so a name may
 * recur in different objects but not within one.
 */
#include "visualizers/strict_json.h"

#include <set>
#include <string>
#include <vector>

namespace vd::vis {

Result<json> parse_strict_json(std::string_view text) {
  // Before parsing: a copy of the value recurses once per level of nesting.
  if (!json_text_depth_within(text))
    return fail("nested deeper than " + std::to_string(MAX_JSON_DEPTH) + " levels");
  std::vector<std::set<std::string>> keys;
  std::string duplicate;
  auto check = [&](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      keys.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      if (!keys.empty()) keys.pop_back();
    } else if (event == json::parse_event_t::key && !keys.empty()) {
      auto key = parsed.get<std::string>();
      // Only the first repeated key is kept, and parsing goes on, so a syntax error further down
      // is reported instead of it.
      if (!keys.back().insert(key).second && duplicate.empty()) duplicate = key;
    }
    // Returning false would drop the value from the result.
    return true;
  };
  try {
    json value = json::parse(text.begin(), text.end(), check);
    if (!duplicate.empty()) return fail("duplicate field \"" + duplicate + "\"");
    return value;
  } catch (const json::exception& e) {
    return fail(e.what());
  }
}

}  // namespace vd::vis
