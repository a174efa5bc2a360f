/*
 * Converts JSON values to text and back, and bounds nesting before a tree is built. Both parse
 * functions scan the raw text with json_text_depth_within first and call the library only if that
 * passes, so too deep input costs one linear pass. The number helpers produce values that dump can
 * write in short form.
 */
#include "util/json.h"

#include <charconv>
#include <utility>
#include <vector>

namespace vd {

std::string dump(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string dump(const ojson& value) {
  return value.dump(-1, ' ', false, ojson::error_handler_t::replace);
}

bool json_text_depth_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the byte after a backslash, so the quote in `\"` does not end the string.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With limit 2, "[[" passes and a third opener makes depth 3 and stops the scan.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closer at depth 0 is ignored, which keeps the unsigned count from wrapping.
      --depth;
    }
  }
  return true;
}

bool json_depth_within(const json& value, std::size_t limit) {
  // Each pair holds a value and the number of containers around it; the root has 0.
  std::vector<std::pair<const json*, std::size_t>> stack{{&value, 0}};
  while (!stack.empty()) {
    auto [v, depth] = stack.back();
    stack.pop_back();
    if (!v->is_structured()) continue;
    // Empty containers count too: with limit 0 even "[]" is refused, while a plain number passes.
    if (depth + 1 > limit) return false;
    for (const auto& child : *v) stack.emplace_back(&child, depth + 1);
  }
  return true;
}

std::optional<json> parse_json(std::string_view text, std::size_t max_depth) {
  if (!json_text_depth_within(text, max_depth)) return std::nullopt;
  json v = json::parse(text, nullptr, false);
  // With exceptions off, the library reports a syntax error as a discarded value.
  if (v.is_discarded()) return std::nullopt;
  return v;
}

std::optional<ojson> parse_ojson(std::string_view text, std::size_t max_depth) {
  if (!json_text_depth_within(text, max_depth)) return std::nullopt;
  ojson v = ojson::parse(text, nullptr, false);
  if (v.is_discarded()) return std::nullopt;
  return v;
}

ojson float_json(float value) {
  if (!std::isfinite(value)) return nullptr;
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  double d = value;
  // Widening 0.7f directly would give 0.699999988079071; writing the float's shortest digits and
  // reading them as a double gives 0.7. If writing fails, `d` keeps the widened value.
  if (ec == std::errc()) std::from_chars(buf, end, d);
  return d;
}

ojson double_json(double value) {
  if (!std::isfinite(value)) return nullptr;
  return value;
}

}  // namespace vd
