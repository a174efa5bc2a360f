/*
 * Turns the bytes of a BMP file into an RGBA image with the top row first. Both public functions
 * start with read_header, which checks sizes, depth, compression and palette, so the pixel limit
 * is enforced before any image memory is allocated. bmp_pixels stops there and only counts, while
 * decode_bmp goes on to the run-length or the plain decoder. Both decoders write through Canvas,
 * which puts the file's rows in order and looks up palette colours. Bad input comes back as a
 * failed result.
 */
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "skins/image.h"

namespace vd::skins {

namespace {

// Doesn't check bounds, so callers make sure that at + 1 is inside the data. The casts keep a byte
// of 0x80 or more from being sign-extended where char is signed.
std::uint32_t le16(std::string_view b, std::size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8;
}
std::uint32_t le32(std::string_view b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

enum Compression : std::uint32_t { RGB = 0, RLE8 = 1, RLE4 = 2, BITFIELDS = 3, ALPHABITFIELDS = 6 };

struct Header {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool top_down = false;
  std::uint32_t bits = 0;
  std::uint32_t compression = RGB;
  std::uint32_t pixel_offset = 0;
  // Stay zero at depths up to 8, which use the palette instead. A zero alpha mask means opaque
  // pixels.
  std::array<std::uint32_t, 4> masks{};  // red, green, blue, alpha
  // Filled only at depths up to 8, and then with at least one colour, which Canvas::index relies
  // on.
  std::vector<std::array<std::uint8_t, 4>> palette;
};

// One channel of a bit-field pixel scaled to 8 bits.
std::uint8_t channel(std::uint32_t pixel, std::uint32_t mask) {
  // A zero mask would give a shift by 32 below, which is undefined.
  if (mask == 0) return 0;
  int shift = std::countr_zero(mask);
  int width = std::popcount(mask >> shift);
  std::uint32_t v = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits: 1023 of 10 bits becomes 255.
  if (width >= 8) return static_cast<std::uint8_t>(v >> (width - 8));
  std::uint32_t max = (1u << width) - 1;
  // Rounds to nearest, so a full channel reaches 255: with 5 bits, 31 gives 255 and 16 gives (4080
  // + 15) / 31 = 132.
  return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

Result<Header> read_header(std::string_view b, std::uint64_t max_pixels) {
  // 26 bytes are the 14-byte file header plus the smallest info header, enough for each read up to
  // the 40-byte check.
  if (b.size() < 26 || b.substr(0, 2) != "BM") return fail("not a BMP file");
  Header h;
  h.pixel_offset = le32(b, 10);
  std::uint32_t info = le32(b, 14);
  std::int64_t width = 0, height = 0;
  std::size_t palette_entry = 4;
  if (info == 12) {
    width = le16(b, 18);
    height = le16(b, 20);
    h.bits = le16(b, 24);
    palette_entry = 3;
  } else if (info >= 40 && info <= 124) {
    if (b.size() < 14 + std::size_t{40}) return fail("BMP header is cut short");
    // Read as signed, then held in 64 bits so that negating the lowest 32-bit height can't
    // overflow.
    width = static_cast<std::int32_t>(le32(b, 18));
    height = static_cast<std::int32_t>(le32(b, 22));
    h.bits = le16(b, 28);
    h.compression = le32(b, 30);
  } else {
    return fail("unknown BMP header size " + std::to_string(info));
  }
  if (b.size() < 14 + std::size_t{info}) return fail("BMP header is cut short");
  if (height < 0) {
    h.top_down = true;
    height = -height;
  }
  if (width <= 0 || height <= 0) return fail("BMP has no pixels");
  // Both factors are at most 2^31 here, so the 64-bit product can't wrap.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > max_pixels)
    return fail("BMP is larger than " + std::to_string(max_pixels) + " pixels");
  h.width = static_cast<std::uint32_t>(width);
  h.height = static_cast<std::uint32_t>(height);

  bool rle = h.compression == RLE8 || h.compression == RLE4;
  bool fields = h.compression == BITFIELDS || h.compression == ALPHABITFIELDS;
  if ((h.compression == RLE8 && h.bits != 8) || (h.compression == RLE4 && h.bits != 4) ||
      (fields && h.bits != 16 && h.bits != 32) || (!rle && !fields && h.compression != RGB))
    return fail("unsupported BMP compression " + std::to_string(h.compression));
  if (rle && h.top_down) return fail("a run-length BMP can't be top-down");
  if (h.bits != 1 && h.bits != 4 && h.bits != 8 && h.bits != 16 && h.bits != 24 && h.bits != 32)
    return fail("unsupported BMP depth " + std::to_string(h.bits));

  std::size_t after_info = 14 + std::size_t{info};
  if (fields) {
    // Masks follow a 40-byte header; larger headers hold them at the same place, so a header
    // too short to hold them all is refused rather than read past.
    std::size_t count = h.compression == ALPHABITFIELDS ? 4 : 3;
    if (info == 40) {
      if (b.size() < after_info + 4 * count) return fail("BMP colour masks are cut short");
      after_info += 4 * count;
    } else {
      // From 56 bytes on, the header has room for a fourth mask, so alpha is read even when the
      // compression is BITFIELDS.
      if (info >= 56) count = 4;
      if (info < 40 + 4 * count) return fail("BMP colour masks are cut short");
    }
    for (std::size_t i = 0; i < count; ++i) h.masks[i] = le32(b, 54 + 4 * i);
  } else if (h.bits == 16) {
    h.masks = {0x7c00, 0x03e0, 0x001f, 0};
  } else if (h.bits == 32 || h.bits == 24) {
    h.masks = {0xff0000, 0x00ff00, 0x0000ff, 0};
  }
  if (h.bits <= 8) {
    std::uint64_t count = info >= 40 ? le32(b, 46) : 0;
    // Zero or too large a count means a full palette, such as 16 colours at 4 bits.
    if (count == 0 || count > (1u << h.bits)) count = 1u << h.bits;
    std::uint64_t end = after_info + count * palette_entry;
    if (end > b.size()) return fail("BMP palette is cut short");
    for (std::uint64_t i = 0; i < count; ++i) {
      std::size_t at = after_info + i * palette_entry;
      // The file stores blue, green, red; a fourth byte, if there is one, is ignored and the
      // colour made opaque.
      h.palette.push_back({static_cast<std::uint8_t>(b[at + 2]),
                           static_cast<std::uint8_t>(b[at + 1]), static_cast<std::uint8_t>(b[at]),
                           255});
    }
  }
  // Lets the decoders subtract the offset from the file size without wrapping.
  if (h.pixel_offset >= b.size()) return fail("BMP pixel data is missing");
  return h;
}

// Keeps a reference to the header, which must outlive it. Pixels start as transparent black, and
// put doesn't check its coordinates, so callers keep them inside the image.
class Canvas {
public:
  Canvas(const Header& h) : h_(h) {
    image.width = h.width;
    image.height = h.height;
    image.pixels.assign(std::size_t{h.width} * h.height * 4, '\0');
  }
  // Row `y` counted as the file stores it.
  void put(std::uint32_t x, std::uint32_t y, const std::array<std::uint8_t, 4>& px) {
    // Bottom-up files store the lowest row first: with height 3, file row 0 lands in image row 2.
    std::uint32_t row = h_.top_down ? y : h_.height - 1 - y;
    std::memcpy(&image.pixels[(std::size_t{row} * h_.width + x) * 4], px.data(), 4);
  }
  void index(std::uint32_t x, std::uint32_t y, std::uint32_t i) {
    // An index past the palette shows its first colour, as most readers do.
    put(x, y, h_.palette[i < h_.palette.size() ? i : 0]);
  }
  Rgba image;

private:
  const Header& h_;
};

Result<Rgba> decode_plain(std::string_view b, const Header& h) {
  // Rows are padded to 4 bytes: 5 pixels of 24 bits take 15 bytes, so the stride is 16.
  std::uint64_t stride = (std::uint64_t{h.width} * h.bits + 31) / 32 * 4;
  if (b.size() - h.pixel_offset < stride * h.height) return fail("BMP pixel data is cut short");
  Canvas canvas(h);
  bool alpha = h.masks[3] != 0;
  bool any_alpha = false;
  for (std::uint32_t y = 0; y < h.height; ++y) {
    std::string_view row = b.substr(h.pixel_offset + y * stride, stride);
    for (std::uint32_t x = 0; x < h.width; ++x) {
      if (h.bits <= 8) {
        std::uint64_t bit = std::uint64_t{x} * h.bits;
        auto byte = static_cast<std::uint8_t>(row[bit / 8]);
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 1 gives bit 4 and shift 0,
        // the low half of the byte.
        std::uint32_t shift = 8 - h.bits - bit % 8;
        canvas.index(x, y, (byte >> shift) & ((1u << h.bits) - 1));
        continue;
      }
      std::size_t at = std::size_t{x} * (h.bits / 8);
      // 24-bit pixels are put together from three bytes, since le32 could read past the end of the
      // row.
      std::uint32_t px =
          h.bits == 16 ? le16(row, at)
          : h.bits == 24
              ? le16(row, at) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(row[at + 2]))
                                    << 16
              : le32(row, at);
      std::uint8_t a = alpha ? channel(px, h.masks[3]) : 255;
      any_alpha = any_alpha || a != 0;
      canvas.put(x, y,
                 {channel(px, h.masks[0]), channel(px, h.masks[1]), channel(px, h.masks[2]), a});
    }
  }
  // An alpha mask over pixels that are all zero there is a writer's habit, not transparency.
  if (alpha && !any_alpha)
    for (std::size_t i = 3; i < canvas.image.pixels.size(); i += 4) canvas.image.pixels[i] = '\xff';
  // The image is a member, so without the move its pixels would be copied.
  return std::move(canvas.image);
}

// Reads byte pairs: a nonzero count repeats a value, a zero count introduces an escape. Only
// escapes change the row, and decoding ends at the end marker or once y reaches the height.
Result<Rgba> decode_rle(std::string_view b, const Header& h) {
  Canvas canvas(h);
  // Pixels the runs skip stay transparent.
  bool four = h.compression == RLE4;
  std::size_t at = h.pixel_offset;
  std::uint32_t x = 0, y = 0;
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b[i]); };
  while (y < h.height) {
    if (at + 2 > b.size()) return fail("BMP run-length data is cut short");
    std::uint32_t count = byte(at), value = byte(at + 1);
    at += 2;
    if (count > 0) {
      // A run past the right edge is cut off, not wrapped. At 4 bits the two halves alternate:
      // count 3 with value 0x1A gives 1, 10, 1.
      for (std::uint32_t i = 0; i < count && x < h.width; ++i, ++x)
        canvas.index(x, y, four ? (i % 2 ? value & 15 : value >> 4) : value);
      continue;
    }
    if (value == 0) {  // end of line
      x = 0;
      ++y;
    } else if (value == 1) {  // end of picture
      break;
    } else if (value == 2) {  // move right and up
      if (at + 2 > b.size()) return fail("BMP run-length data is cut short");
      // The move may leave the image; the loop condition catches y, and the writes below check x.
      x += byte(at);
      y += byte(at + 1);
      at += 2;
    } else {  // `value` literal pixels, padded to an even number of bytes
      std::size_t bytes = four ? (value + 1) / 2 : value;
      if (at + bytes > b.size()) return fail("BMP run-length data is cut short");
      // Literals beyond the right edge are skipped but still consumed, keeping the next pair
      // aligned.
      for (std::uint32_t i = 0; i < value; ++i, ++x) {
        std::uint32_t v =
            four ? (i % 2 ? byte(at + i / 2) & 15 : byte(at + i / 2) >> 4) : byte(at + i);
        if (x < h.width && y < h.height) canvas.index(x, y, v);
      }
      // Five 4-bit literals take 3 bytes plus one of padding, so 4 are passed.
      at += bytes + (bytes & 1);
    }
  }
  return std::move(canvas.image);
}

}  // namespace

// Gives no value when the header is refused, also for going over max_pixels. Pixel data isn't
// checked, so decoding may still fail.
std::optional<std::uint64_t> bmp_pixels(std::string_view bytes, std::uint64_t max_pixels) {
  auto header = read_header(bytes, max_pixels);
  if (!header) return std::nullopt;
  return std::uint64_t{header->width} * header->height;
}

Result<Rgba> decode_bmp(std::string_view bytes, std::uint64_t max_pixels) {
  auto header = read_header(bytes, max_pixels);
  if (!header) return std::move(header).take_error();
  if (header->compression == RLE8 || header->compression == RLE4) return decode_rle(bytes, *header);
  return decode_plain(bytes, *header);
}

}  // namespace vd::skins
