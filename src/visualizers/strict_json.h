#pragma once
// JSON parsing that refuses a key given twice in any object and nesting deeper than
// MAX_JSON_DEPTH; the error is the reader's text.

#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace vd::vis {

Result<json> parse_strict_json(std::string_view text);

}  // namespace vd::vis
