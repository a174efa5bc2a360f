#pragma once
// Small text helpers of the radio side. Pure; any thread.

#include <string>
#include <string_view>

namespace vd::durav {

// Removes Unicode white space (White_Space property) from both ends of UTF-8 text.
std::string trim_unicode(std::string_view text);
// A to Z lowered, every other byte unchanged.
std::string ascii_lowercase(std::string_view text);
bool ascii_iequal(std::string_view a, std::string_view b);
// Full Unicode lower-case mapping (root locale); invalid UTF-8 becomes U+FFFD.
std::string unicode_lowercase(std::string_view text);
// True when the text holds a Unicode white-space character.
bool has_unicode_space(std::string_view text);
// Number of Unicode scalar values of valid UTF-8 text, and its first `count` of them.
std::string first_chars(std::string_view text, std::size_t count);

}  // namespace vd::durav
