// Embedded cover pictures are outside input: sniffing, the header size read and the capped
// decode must never crash, whatever the bytes.

#include <cstddef>
#include <cstdint>
#include <span>

#include "wrap/pixbuf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  auto format = vd::pixbuf::sniff_image(bytes);
  if (!format) return 0;
  (void)vd::pixbuf::header_size(*format, bytes);
  // A small cap keeps every run fast; large claims are refused before decoding.
  auto image = vd::pixbuf::decode_image(bytes, std::size_t{4} << 20);
  if (image.ok() && image->width() > 0 && image->height() > 0) {
    (void)image->scaled(1 + image->width() % 7, 1 + image->height() % 7);
  }
  return 0;
}
