#pragma once
// JSON text written straight into a string, one value after another, byte for byte as dump()
// writes the same ordered tree: compact, keys in the order written, invalid UTF-8 replaced by
// U+FFFD, non-finite numbers as null. For large answers built row by row without a tree.
//
// Commas are placed by the writer; the caller keeps the nesting balanced. One writer per string;
// the string must outlive the writer. Any thread.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace vd {

class JsonText {
public:
  explicit JsonText(std::string& out) : out_(out) {}

  JsonText& begin_object() { return open('{'); }
  JsonText& end_object() { return close('}'); }
  JsonText& begin_array() { return open('['); }
  JsonText& end_array() { return close(']'); }
  // An object member's name; the next call writes its value.
  JsonText& key(std::string_view name);

  JsonText& str(std::string_view text);
  // Writes `text` when it is valid UTF-8 and says so; otherwise writes nothing.
  bool str_if_valid(std::string_view text);
  JsonText& boolean(bool value);
  JsonText& null();
  JsonText& num(std::int64_t value);
  JsonText& num_unsigned(std::uint64_t value);
  // Shortest round-trip form as dump gives it ("1.5", "3.0", "1e+20"); null when not finite.
  JsonText& real(double value);

  template <std::integral T>
  requires(!std::same_as<T, bool>) JsonText& num(T value) {
    if constexpr (std::is_signed_v<T>)
      return num(static_cast<std::int64_t>(value));
    else
      return num_unsigned(static_cast<std::uint64_t>(value));
  }
  // Optional values: null when absent.
  template <std::integral T>
  JsonText& num_or_null(const std::optional<T>& value) {
    return value ? num(*value) : null();
  }
  JsonText& str_or_null(const std::optional<std::string>& text) {
    return text ? str(*text) : null();
  }
  JsonText& real_or_null(const std::optional<double>& value) {
    return value ? real(*value) : null();
  }

private:
  JsonText& open(char c) {
    separate();
    out_ += c;
    comma_ = false;
    return *this;
  }
  JsonText& close(char c) {
    out_ += c;
    comma_ = true;
    return *this;
  }
  void separate() {
    if (comma_) out_ += ',';
    comma_ = true;
  }

  std::string& out_;
  bool comma_ = false;  // a value was written at this level, so the next one needs a comma
};

// Appends JSON text `text` with every character outside printable ASCII that it holds (only
// strings can) written as an escape, as dump writes it with ensure_ascii: \u007f, \u00e9, a
// surrogate pair above U+FFFF. `text` is valid UTF-8, as JsonText and dump write it; a byte that
// starts no valid sequence is written as \ufffd. The values the text holds are unchanged.
void append_ascii(std::string& out, std::string_view text);

// A JSON array written element by element, handed out in parts while it grows: once the text
// reaches `part_bytes`, the whole elements written so far go to `send` as an array text of their
// own, and writing goes on in a new one. The elements of the parts sent, in order, then those of
// finish() are the array. With no `send`, finish() gives the whole array, as does any array
// shorter than `part_bytes`.
class JsonArrayParts {
public:
  explicit JsonArrayParts(std::function<void(std::string)> send = nullptr,
                          std::size_t part_bytes = std::size_t{1} << 20);
  // The writer for the next element; write exactly one value with it.
  JsonText& next();
  // The array's last part; call once.
  std::string finish();
  std::size_t parts_sent() const { return sent_; }

private:
  void start();

  std::function<void(std::string)> send_;
  std::size_t part_bytes_;
  std::size_t sent_ = 0;
  std::string text_;
  std::optional<JsonText> writer_;
};

// The JSON array text of `rows`, each row written by `write(JsonText&, const Row&)`.
template <class Rows, class Write>
std::string json_array_text(const Rows& rows, Write write) {
  std::string out;
  JsonText w(out);
  w.begin_array();
  for (const auto& row : rows) write(w, row);
  w.end_array();
  return out;
}

}  // namespace vd
