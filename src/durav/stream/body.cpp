/*
 * Serves bytes from memory or through a buffer over a raw source, where a read of 0 bytes marks
 * the end and is remembered.
 */
#include "durav/stream/body.h"

#include <algorithm>
#include <cstring>

namespace vd::durav::stream {

Result<std::size_t> MemorySource::read_some(std::span<std::uint8_t> into, const CancelCheck&) {
  // `step_` caps each read, so the bytes can arrive in small pieces.
  std::size_t n = std::min({into.size(), bytes_.size() - pos_, step_});
  if (n) std::memcpy(into.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

BufferedReader::BufferedReader(std::unique_ptr<RawSource> source, std::size_t capacity)
    : source_(std::move(source)), buffer_(capacity) {}

// Discards what the buffer holds, so call it only once pos_ has reached end_.
Status BufferedReader::fill() {
  pos_ = end_ = 0;
  if (eof_) return {};
  auto n = source_->read_some(buffer_, cancelled_);
  if (!n) return std::move(n).take_error();
  if (*n == 0) eof_ = true;
  end_ = *n;
  return {};
}

Result<std::size_t> BufferedReader::read(std::span<std::uint8_t> into) {
  if (into.empty()) return std::size_t{0};
  if (pos_ == end_) {
    // Large reads skip the buffer.
    if (into.size() >= buffer_.size() && !eof_) {
      // Correct only with a drained buffer; otherwise these bytes would overtake buffered ones.
      auto n = source_->read_some(into, cancelled_);
      if (n && *n == 0) eof_ = true;
      return n;
    }
    auto st = fill();
    if (!st) return std::move(st).take_error();
  }
  std::size_t n = std::min(into.size(), end_ - pos_);
  if (n) std::memcpy(into.data(), buffer_.data() + pos_, n);
  pos_ += n;
  return n;
}

// With a budget of 3, "abcd\n" gives "abc". Input that ends without a line feed returns the
// partial line.
Result<std::string> BufferedReader::read_line(std::size_t& budget) {
  std::string line;
  while (budget > 0) {
    if (pos_ == end_) {
      auto st = fill();
      if (!st) return std::move(st).take_error();
      if (end_ == 0) break;
    }
    char c = static_cast<char>(buffer_[pos_++]);
    --budget;
    line += c;
    if (c == '\n') break;
  }
  return line;
}

}  // namespace vd::durav::stream
