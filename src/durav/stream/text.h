#pragma once
// Small text helpers for stream metadata: UTF-8 checks and repair, trimming, ASCII case.

#include <cstdint>
#include <string>
#include <string_view>

namespace vd::durav::stream {

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// Each byte one character (ISO-8859-1).
std::string latin1_to_utf8(std::string_view bytes);

std::string ascii_lower(std::string_view text);
// ASCII white space: space, tab, CR, LF, VT, FF.
std::string_view trim_ascii(std::string_view text);
// Unicode white space (valid UTF-8 expected; stray bytes are kept).
std::string_view trim_unicode(std::string_view text);
// True when the text holds an ASCII letter or an alphabetic character above U+00A9.
bool has_letter(std::string_view utf8);

}  // namespace vd::durav::stream
