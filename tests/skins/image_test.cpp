/*
 * Feeds decode_bmp, skin_bitmap_to_png and png_size with pictures built in memory and checks the
 * exact pixels, sizes and error texts. Well-formed BMPs come from the writer helper, while broken
 * ones are made by patching its bytes, from a hex dump or by laying out a header by hand. Two
 * helpers bring decoded BMPs and PNGs into one pixel form, so a single expected list serves both
 * the direct decode and the trip through PNG.
 */
#include "skins/image.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include "support/bmp_writer.h"

namespace vd::skins {
namespace {

using test::Bmp;
using test::write_bmp;

// Pixels as 0xRRGGBBAA, rows top first.
std::vector<std::uint32_t> rgba(const Rgba& image) {
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i + 4 <= image.pixels.size(); i += 4) {
    auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(image.pixels[i + k]); };
    // Reading through uint8_t stops a byte of 0x80 or more from being sign-extended over the other
    // channels. The red byte is widened to unsigned first because shifting it by 24 could reach
    // the sign bit of an int.
    out.push_back(std::uint32_t{b(0)} << 24 | b(1) << 16 | b(2) << 8 | b(3));
  }
  return out;
}

// Decodes a PNG with GdkPixbuf into the same form.
std::vector<std::uint32_t> png_pixels(const std::string& png, int& width, int& height) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  EXPECT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()),
                                      png.size(), nullptr));
  // Closing tells the loader that no more data follows, so the picture is complete before it is
  // asked for. The pixbuf belongs to the loader, which is why the loader is released only after
  // the pixels are copied.
  EXPECT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
  std::vector<std::uint32_t> out;
  width = gdk_pixbuf_get_width(pb);
  height = gdk_pixbuf_get_height(pb);
  int channels = gdk_pixbuf_get_n_channels(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* p = gdk_pixbuf_read_pixels(pb);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Rows may be padded, so a row is found through the stride and not through width times
      // channels.
      const guchar* q = p + y * stride + x * channels;
      out.push_back(std::uint32_t{q[0]} << 24 | q[1] << 16 | q[2] << 8 |
                    (channels == 4 ? q[3] : 255));
    }
  g_object_unref(loader);
  return out;
}

// Pixel values in the paletted pictures index this list: 1 to 5 give R, G, B, W and N below, and 0
// gives K.
const std::vector<std::array<std::uint8_t, 3>> PALETTE = {
    {0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}, {10, 20, 30}};

// The indices are listed top row first for both orientations, which is why the 4-bit and 8-bit
// cases share one expected list. A 1-bit picture has only two palette entries, so its pixels are
// limited to 0 and 1.
Bmp paletted(int bits, bool top_down) {
  Bmp b;
  b.width = 3;
  b.height = 2;
  b.bits = bits;
  b.top_down = top_down;
  b.palette.assign(PALETTE.begin(), PALETTE.begin() + (bits == 1 ? 2 : 6));
  b.pixels = bits == 1 ? std::vector<std::uint32_t>{1, 0, 1, 0, 0, 1}
                       : std::vector<std::uint32_t>{1, 2, 3, 4, 5, 0};
  return b;
}

constexpr std::uint32_t R = 0xff0000ff, G = 0x00ff00ff, B = 0x0000ffff, W = 0xffffffff,
                        K = 0x000000ff, N = 0x0a141eff;

TEST(BmpDecode, EveryDepthAndOrientationGivesTheSamePixels) {
  Bmp b24;
  b24.width = 3;
  b24.height = 2;
  b24.pixels = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x0a141e, 0x000000};
  Bmp b32 = b24;
  b32.bits = 32;
  Bmp fields = b32;
  fields.compression = 3;
  fields.masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000};
  // With the alpha mask in the top byte, 0x80ff0000 is red at alpha 0x80 and must come out as
  // 0xff000080. The third pixel has alpha 0 and still keeps its blue.
  fields.pixels = {0x80ff0000, 0xff00ff00, 0x000000ff, 0xffffffff, 0xff0a141e, 0xff000000};
  Bmp b16 = b24;
  b16.bits = 16;
  // Five bits per channel: 0x7c00 is full red, and 31 must widen to 255. The colour 10, 20, 30 has
  // no exact five-bit form, so black stands in its place.
  b16.pixels = {0x7c00, 0x03e0, 0x001f, 0x7fff, 0x0000, 0x0000};

  struct Case {
    const char* what;
    Bmp bmp;
    std::vector<std::uint32_t> expected;
  };
  const std::vector<std::uint32_t> six = {R, G, B, W, N, K};
  std::vector<Case> cases = {
      {"1 bit", paletted(1, false), {R, K, R, K, K, R}},
      {"4 bit", paletted(4, false), six},
      {"4 bit top-down", paletted(4, true), six},
      {"8 bit", paletted(8, false), six},
      {"8 bit top-down", paletted(8, true), six},
      {"24 bit", b24, six},
      {"32 bit, alpha byte ignored", b32, six},
      {"32 bit fields with alpha", fields, {0xff000080, G, 0x0000ff00, W, N, K}},
      {"16 bit 5-5-5", b16, {R, G, B, W, K, K}},
  };
  for (auto& c : cases) {
    auto image = decode_bmp(write_bmp(c.bmp));
    ASSERT_TRUE(image) << c.what << ": " << image.error();
    EXPECT_EQ(image->width, 3u) << c.what;
    EXPECT_EQ(image->height, 2u) << c.what;
    EXPECT_EQ(rgba(*image), c.expected) << c.what;
    // Through PNG and back with another reader.
    auto png = skin_bitmap_to_png(write_bmp(c.bmp));
    ASSERT_TRUE(png) << c.what;
    int w = 0, h = 0;
    EXPECT_EQ(png_pixels(*png, w, h), c.expected) << c.what;
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
  }
}

TEST(BmpDecode, RunLengthData) {
  Bmp rle8 = paletted(8, false);
  rle8.width = 4;
  rle8.compression = 1;
  // Bottom row: a run of one 1, then three literal pixels 1, 2, 3 and a pad byte; top row: a
  // delta skips one pixel, then a run of five 4s clipped to the width.
  rle8.rle =
      std::string("\x01\x01\x00\x03\x01\x02\x03\x00\x00\x00\x00\x02\x01\x00\x05\x04\x00\x01", 18);
  auto image = decode_bmp(write_bmp(rle8));
  ASSERT_TRUE(image) << image.error();
  // The file stores the bottom row first, so the row written second leads this list. The skipped
  // pixel stays 0, fully transparent, unlike palette entry 0, which would be opaque black. Only
  // three of the five 4s fit in the width.
  EXPECT_EQ(rgba(*image), (std::vector<std::uint32_t>{0, W, W, W, R, R, G, B}));

  Bmp rle4 = paletted(4, false);
  rle4.width = 6;
  rle4.compression = 2;
  // Bottom row: a run of three alternating 1/2, then three literal nibbles 3, 4, 5; top row: a
  // run of six 5s.
  rle4.rle = std::string("\x03\x12\x00\x03\x34\x50\x00\x00\x06\x55\x00\x01", 12);
  image = decode_bmp(write_bmp(rle4));
  ASSERT_TRUE(image) << image.error();
  // The run byte 0x12 holds two indices used in turn, so a length of three gives 1, 2, 1. The
  // literals 3, 4, 5 take the bytes 0x34 and 0x50, whose last nibble is unused.
  EXPECT_EQ(rgba(*image), (std::vector<std::uint32_t>{N, N, N, N, N, N, R, G, R, B, W, N}));
}

TEST(BmpDecode, RefusesBrokenFilesWithTheirTexts) {
  std::string good = write_bmp(paletted(8, false));
  struct Case {
    std::string bytes;
    const char* text;
  };
  // Returns a copy of the good file with four bytes replaced, lowest byte first. Offset 10 holds
  // the start of the pixel data, 14 the info header size, 18 the width, 22 the height and 30 the
  // compression.
  auto with = [&](std::size_t at, std::uint32_t v) {
    std::string s = good;
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return s;
  };
  // The picture is two rows high, so a width of 5000 declares 10000 pixels: within the limit, and
  // refused only because the data runs out. Height 0x80000000 is the lowest signed value, which
  // has no positive counterpart in 32 bits. Compression 2 is refused here because the picture has
  // 8 bits per pixel.
  const Case cases[] = {
      {"", "not a BMP file"},
      {"PK" + good.substr(2), "not a BMP file"},
      {good.substr(0, 30), "BMP header is cut short"},
      {with(14, 20), "unknown BMP header size 20"},
      {with(18, 5000), "BMP pixel data is cut short"},
      {with(18, 0), "BMP has no pixels"},
      {with(18, 4096), "BMP pixel data is cut short"},
      {with(18, 0x7fffffff), "BMP is larger than 4194304 pixels"},
      {with(22, 0x80000000), "BMP is larger than 4194304 pixels"},
      {with(30, 7), "unsupported BMP compression 7"},
      {with(30, 2), "unsupported BMP compression 2"},
      {with(10, 100000), "BMP pixel data is missing"},
      {good.substr(0, good.size() - 3), "BMP pixel data is cut short"},
  };
  for (const auto& c : cases) {
    auto image = decode_bmp(c.bytes);
    ASSERT_FALSE(image) << c.text;
    EXPECT_EQ(image.error(), c.text);
  }
  Bmp rle = paletted(8, false);
  rle.compression = 1;
  // A run of two pixels, then a zero that opens an escape whose second byte is not there.
  rle.rle = std::string("\x02\x01\x00", 3);
  EXPECT_EQ(decode_bmp(write_bmp(rle)).error(), "BMP run-length data is cut short");
}

std::string from_hex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

// A 1 x 1, 32-bit picture with bit fields whose info header is `info` bytes long; the masks
// (red, green, blue, alpha) are written as far as the header holds them.
std::string fields_bmp(std::uint32_t info, std::uint32_t compression) {
  std::string s = "BM";
  test::bmp_put(s, 14 + info + 4, 4);
  test::bmp_put(s, 0, 4);
  test::bmp_put(s, 14 + info, 4);
  test::bmp_put(s, info, 4);
  test::bmp_put(s, 1, 4);
  test::bmp_put(s, 1, 4);
  test::bmp_put(s, 1, 2);
  test::bmp_put(s, 32, 2);
  test::bmp_put(s, compression, 4);
  s.resize(54, '\0');
  for (std::uint32_t mask : {0x00ff0000u, 0x0000ff00u, 0x000000ffu, 0xff000000u}) {
    // A mask is written only if all four bytes fit. With 51 header bytes the header ends at 65, so
    // the masks ending at 58 and 62 go in and the one ending at 66 does not.
    if (s.size() + 4 > 14 + info) break;
    test::bmp_put(s, mask, 4);
  }
  s.resize(14 + info, '\0');
  test::bmp_put(s, 0xff00ff00, 4);  // opaque green
  return s;
}

TEST(BmpDecode, BitFieldMasksMustFitAHeaderLongerThan40Bytes) {
  // Found by fuzzing: a 41-byte header with bit fields and nothing after it.
  EXPECT_EQ(decode_bmp(from_hex("424d46000000000000003600000029000000020000000100180005002000030000"
                                "008f8f00000000b2b2b2b2b2b2b2b2b2b2b2b2b2b242"))
                .error(),
            "BMP colour masks are cut short");
  struct Case {
    std::uint32_t info, compression;
    bool fits;
  };
  // Compression 3 needs three masks, so 40 + 12 = 52 bytes is the shortest header that fits.
  // Compression 6 needs the alpha mask too, which makes it 56.
  const Case cases[] = {{41, 3, false}, {51, 3, false}, {52, 3, true},  {55, 3, true},
                        {41, 6, false}, {52, 6, false}, {55, 6, false}, {56, 6, true},
                        {56, 3, true},  {108, 6, true}};
  for (const auto& c : cases) {
    std::string what =
        std::to_string(c.info) + " bytes, compression " + std::to_string(c.compression);
    auto image = decode_bmp(fields_bmp(c.info, c.compression));
    if (!c.fits) {
      EXPECT_EQ(image.error(), "BMP colour masks are cut short") << what;
      continue;
    }
    ASSERT_TRUE(image) << what << ": " << image.error();
    EXPECT_EQ(rgba(*image), std::vector<std::uint32_t>{G}) << what;
  }
}

TEST(SkinBitmap, PngPassesThroughWhenItsSizeFits) {
  Rgba small{2, 1, std::string(8, '\x7f')};
  std::string png = encode_png(small);
  EXPECT_EQ(skin_bitmap_to_png(png), png);
  auto size = png_size(png);
  ASSERT_TRUE(size);
  EXPECT_EQ(size->first, 2u);
  // A PNG header claiming 3000 x 3000 is refused before any decoding.
  std::string big = png;
  // A PNG keeps its width in bytes 16 to 19 and its height in 20 to 23, highest byte first; 0x0bb8
  // is 3000. The first 20 bytes alone therefore hold a width but no height.
  big[18] = '\x0b';
  big[19] = '\xb8';
  big[22] = '\x0b';
  big[23] = '\xb8';
  EXPECT_EQ(skin_bitmap_to_png(big), std::nullopt);
  EXPECT_EQ(skin_bitmap_to_png(png.substr(0, 20)), std::nullopt);
  // Neither BMP nor PNG: nothing, even when another codec could read it.
  EXPECT_EQ(skin_bitmap_to_png("\xff\xd8\xff\xe0 jpeg"), std::nullopt);
  EXPECT_EQ(skin_bitmap_to_png("GIF89a"), std::nullopt);
}

}  // namespace
}  // namespace vd::skins
