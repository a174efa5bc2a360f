/*
 * Builds the wording of decoder failures: a value is named by its JSON kind, with its content
 * added for scalars other than null, and joined to what the decoder wanted.
 */
#include "commands/decode.h"

#include <cstring>

namespace vd::commands {

std::string describe_json(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
      return "integer `" + dump(v) + "`";
    case json::value_t::number_float:
      return "floating point `" + dump(v) + "`";
    case json::value_t::string:
      return "string " + dump(v);
    case json::value_t::array:
      return "sequence";
    case json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// Decoding the JSON string abc as a bool gives: invalid type: string "abc", expected a boolean.
Error expected(const json& v, const char* what) {
  return fail("invalid type: " + describe_json(v) + ", expected " + what);
}

std::string strip_json_exception(const char* what) {
  // nlohmann prefixes "[json.exception.type_error.302] "; the rest is the message.
  const char* end = std::strchr(what, ']');
  // Text that lacks the leading bracket or its closing one is returned whole.
  if (what[0] == '[' && end) {
    what = end + 1;
    while (*what == ' ') ++what;
  }
  return what;
}

}  // namespace vd::commands
