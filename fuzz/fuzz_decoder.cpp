// Decodes arbitrary bytes as a station stream would arrive: sniffing, probing and every packet.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/source.h"

namespace {

class MemoryReader final : public vd::audio::ByteReader {
public:
  MemoryReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  vd::Result<std::size_t> read(std::span<std::uint8_t> into) override {
    std::size_t n = std::min(into.size(), size_ - pos_);
    std::copy_n(data_ + pos_, n, into.data());
    pos_ += n;
    return n;
  }

private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte picks the content type, so both the AAC and the generic probes run.
  const char* type = size > 0 && (data[0] & 1) ? "audio/aac" : "audio/mpeg";
  auto decoder = vd::audio::describe_stream_error(std::make_unique<MemoryReader>(data, size), type);
  if (!decoder) return 0;
  std::vector<float> out;
  for (int packets = 0; packets < 2000; ++packets) {
    out.clear();
    auto more = (*decoder)->decode_to_f32(out);
    if (!more || !*more) break;
  }
  (void)(*decoder)->description();
  return 0;
}
