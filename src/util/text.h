#pragma once
// UTF-8 text helpers shared by every area. Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>

namespace vd::text {

// True when the bytes are well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each invalid sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// The bytes without a leading UTF-8 byte-order mark (EF BB BF).
std::string_view drop_utf8_bom(std::string_view bytes);

// Bytes that start with a UTF-16 byte-order mark (FF FE little endian, FE FF big endian) as UTF-8
// text without the mark; unpaired surrogates and an odd last byte become U+FFFD. None when the
// bytes have no such mark.
std::optional<std::string> utf16_bom_to_utf8(std::string_view bytes);

// Trims Unicode White_Space at both ends (the input is read as lossy UTF-8).
std::string trim(std::string_view text);

// Full Unicode lower/upper casing in the root locale.
std::string to_lower(std::string_view text);
std::string to_upper(std::string_view text);

// The longest prefix of at most max_bytes that does not split a UTF-8 character.
std::string_view utf8_prefix(std::string_view text, std::size_t max_bytes);

// Last path component ("" when the path ends in '/' or is empty), as bytes.
std::string_view file_name(std::string_view path);

// File name without its final extension; a name whose only dot is its first byte stays whole.
std::string_view file_stem(std::string_view path);

// Takes the first line off `text` (up to '\n', which is dropped) and returns it without a
// trailing '\r'.
std::string_view take_line(std::string_view& text);

}  // namespace vd::text
