/*
 * Writes RGBA pixels as a PNG with zlib, and decides from the first bytes of a bitmap whether it
 * is passed on as PNG, decoded from BMP or refused. Sizes are read from the header and held
 * against the pixel cap before the costly work starts.
 */
#include <zlib.h>

#include "skins/image.h"

namespace vd::skins {

namespace {

void put_be32(std::string& out, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xff));
}

// Appends one PNG chunk: length, type, data, checksum. The length counts the data alone, but the
// CRC also covers the four type bytes, so start is taken after the length is written.
void chunk(std::string& out, const char* type, std::string_view data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  std::size_t start = out.size();
  out.append(type, 4);
  out.append(data);
  auto crc = crc32(0, reinterpret_cast<const Bytef*>(out.data() + start),
                   static_cast<uInt>(out.size() - start));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

// The caller makes sure that at + 4 bytes exist; nothing is checked here.
std::uint32_t be32(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<std::uint8_t>(b[at + i]);
  return v;
}

constexpr std::string_view PNG_SIGNATURE("\x89PNG\r\n\x1a\n", 8);

}  // namespace

std::string encode_png(const Rgba& image) {
  // Opaque pictures (most skin bitmaps) are written as RGB: a quarter less to deflate.
  bool opaque = true;
  for (std::size_t i = 3; i < image.pixels.size() && opaque; i += 4)
    opaque = image.pixels[i] == '\xff';
  std::size_t channels = opaque ? 3 : 4;
  std::string out(PNG_SIGNATURE);
  std::string ihdr;
  put_be32(ihdr, image.width);
  put_be32(ihdr, image.height);
  // 8 bits, RGB or RGBA, deflate, no filter, no interlace
  ihdr += std::string(opaque ? "\x08\x02\x00\x00\x00" : "\x08\x06\x00\x00\x00", 5);
  chunk(out, "IHDR", ihdr);
  std::size_t width = image.width;
  std::string raw;
  // Each row is its pixels plus one leading filter byte, 0 for none: an opaque picture 2 pixels
  // wide takes 2 x 3 + 1 = 7 bytes a row.
  raw.reserve((width * channels + 1) * image.height);
  for (std::uint32_t y = 0; y < image.height; ++y) {
    raw.push_back('\0');
    const char* row = image.pixels.data() + y * width * 4;
    if (!opaque) {
      raw.append(row, width * 4);
      continue;
    }
    for (std::size_t x = 0; x < width; ++x) raw.append(row + x * 4, 3);
  }
  // compressBound gives the worst case, so the buffer cannot be too short; compress2 then sets
  // size to the bytes really used, and the rest is cut off.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
            reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()),
            Z_BEST_SPEED);
  packed.resize(size);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view b) {
  // The signature takes 8 bytes, the chunk length 4 and "IHDR" 4, so the width is at 16, the
  // height at 20 and both end at 24. A zero size passes here; the callers refuse it.
  if (b.size() < 24 || !b.starts_with(PNG_SIGNATURE) || b.substr(12, 4) != "IHDR")
    return std::nullopt;
  return std::pair{be32(b, 16), be32(b, 20)};
}

std::optional<std::uint64_t> skin_bitmap_pixels(std::string_view bytes) {
  if (bytes.starts_with("\x89PNG")) {
    auto size = png_size(bytes);
    if (!size) return std::nullopt;
    // Multiplied in 64 bits: 65536 x 65536 would wrap to 0 in 32 bits.
    std::uint64_t pixels = std::uint64_t{size->first} * size->second;
    if (pixels == 0 || pixels > MAX_SKIN_PIXELS) return std::nullopt;
    return pixels;
  }
  if (!bytes.starts_with("BM")) return std::nullopt;
  return bmp_pixels(bytes);
}

std::optional<std::string> skin_bitmap_to_png(std::string_view bytes) {
  if (bytes.size() >= 4 && bytes.starts_with("\x89PNG")) {
    auto size = png_size(bytes);
    if (!size || size->first == 0 || size->second == 0 ||
        std::uint64_t{size->first} * size->second > MAX_SKIN_PIXELS)
      return std::nullopt;
    return std::string(bytes);
  }
  if (!bytes.starts_with("BM")) return std::nullopt;
  auto image = decode_bmp(bytes);
  if (!image) return std::nullopt;
  return encode_png(*image);
}

}  // namespace vd::skins
