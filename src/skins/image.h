#pragma once
// Skin pictures: our own BMP decoder (1, 4, 8, 16, 24 and 32 bits, RLE4 and RLE8, bottom-up and
// top-down) and a PNG writer. Pure functions over bytes, any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vd::skins {

// Every picture, BMP or PNG, is refused above this many pixels before anything decodes it.
inline constexpr std::uint64_t MAX_SKIN_PIXELS = 4u << 20;

struct Rgba {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string pixels;  // width x height x 4 bytes, rows top first, straight alpha
};

// Decodes data that starts with "BM". Errors name what is wrong with the file.
Result<Rgba> decode_bmp(std::string_view bytes, std::uint64_t max_pixels = MAX_SKIN_PIXELS);

// The pixels of a BMP whose header decode_bmp accepts under the cap, or nothing.
std::optional<std::uint64_t> bmp_pixels(std::string_view bytes,
                                        std::uint64_t max_pixels = MAX_SKIN_PIXELS);

// The picture as an 8-bit PNG: RGB when every pixel is opaque, else RGBA.
std::string encode_png(const Rgba& image);

// The width and height of a PNG from its header, or nothing when the header is malformed.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view bytes);

// The pixels a bitmap declares (width x height of a PNG or BMP header), or nothing when
// skin_bitmap_to_png would refuse it before decoding anything.
std::optional<std::uint64_t> skin_bitmap_pixels(std::string_view bytes);

// PNG data whose size fits the pixel cap is answered unchanged; a BMP is decoded and written as
// PNG; anything else (and any failure) gives nothing.
std::optional<std::string> skin_bitmap_to_png(std::string_view bytes);

}  // namespace vd::skins
