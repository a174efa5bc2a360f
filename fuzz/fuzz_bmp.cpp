// Skin bitmaps: arbitrary bytes through the BMP decoder and the PNG pass-through.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "skins/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // A small cap keeps each run quick; the cap is checked before any pixel is allocated.
  auto image = vd::skins::decode_bmp(bytes, 1 << 16);
  if (image && image->pixels.size() != std::size_t{image->width} * image->height * 4)
    __builtin_trap();
  if (size < 4096) (void)vd::skins::skin_bitmap_to_png(bytes);
  return 0;
}
