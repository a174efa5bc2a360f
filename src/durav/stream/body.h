#pragma once
// Body readers of station answers, and the buffered reader over a raw source that the old
// ICY request reads its head from.

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "audio/byte_reader.h"
#include "durav/stream/constants.h"
#include "util/result.h"

namespace vd::durav::stream {

// True once the reader should stop waiting (its consumer is gone).
using CancelCheck = std::function<bool()>;

class BodyReader : public audio::ByteReader {
public:
  // Polled while a read waits; once it is true, reads return 0. Set before the reader moves to
  // the thread that uses it.
  virtual void set_cancel(CancelCheck cancelled) = 0;
};

// Unbuffered bytes from a connection (or memory, in tests). Interrupted reads are retried inside.
class RawSource {
public:
  virtual ~RawSource() = default;
  virtual Result<std::size_t> read_some(std::span<std::uint8_t> into,
                                        const CancelCheck& cancelled) = 0;
};

class MemorySource final : public RawSource {
public:
  explicit MemorySource(std::vector<std::uint8_t> bytes, std::size_t step = SIZE_MAX)
      : bytes_(std::move(bytes)), step_(step) {}
  Result<std::size_t> read_some(std::span<std::uint8_t> into, const CancelCheck&) override;

private:
  std::vector<std::uint8_t> bytes_;
  std::size_t pos_ = 0;
  std::size_t step_;
};

class BufferedReader final : public BodyReader {
public:
  explicit BufferedReader(std::unique_ptr<RawSource> source, std::size_t capacity = SOCKET_BUFFER);
  Result<std::size_t> read(std::span<std::uint8_t> into) override;
  void set_cancel(CancelCheck cancelled) override { cancelled_ = std::move(cancelled); }
  // Bytes up to and including the next line feed, taking at most `budget` bytes (lowered by what
  // was taken); empty at the end of input or once the budget is used up.
  Result<std::string> read_line(std::size_t& budget);

private:
  Status fill();
  std::unique_ptr<RawSource> source_;
  std::vector<std::uint8_t> buffer_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
  CancelCheck cancelled_;
};

}  // namespace vd::durav::stream
