/*
 * Recognises an image by its first bytes, reads its dimensions straight from the header, and gives
 * the bytes to GdkPixbuf only when those dimensions fit the memory limit. decode_image drives this
 * in a fixed order: sniff_image, header_size, the size check, then the loader named after the
 * sniffed format. An Image holds its pixbuf by shared reference count, so copies of an Image refer
 * to the same pixels. The byte readers at the top do no bounds checks; the header parsers compare
 * sizes before they call them.
 */
#include "wrap/pixbuf.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstring>

namespace vd::pixbuf {
namespace {

bool starts(std::span<const std::uint8_t> b, std::string_view magic, std::size_t at = 0) {
  if (b.size() < at + magic.size()) return false;
  return std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
}

// The caller must have made sure that i + 1 lies inside the span. Bytes 0x01 0x2c read as 300 here
// and as 11265 in le16.
std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t i) {
  return (std::uint32_t{b[i]} << 8) | b[i + 1];
}
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t i) {
  return (std::uint32_t{b[i + 1]} << 8) | b[i];
}
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t i) {
  return (be16(b, i) << 16) | be16(b, i + 2);
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t i) {
  return (le16(b, i + 2) << 16) | le16(b, i);
}
std::uint32_t le24(std::span<const std::uint8_t> b, std::size_t i) {
  return (std::uint32_t{b[i + 2]} << 16) | le16(b, i);
}

// Walks the marker segments that follow the two-byte start marker until it meets a frame header,
// the segment that holds the dimensions. Running out of bytes first gives nothing.
std::optional<ImageSize> jpeg_size(std::span<const std::uint8_t> b) {
  std::size_t i = 2;
  while (i + 4 <= b.size()) {
    if (b[i] != 0xff) return std::nullopt;
    std::uint8_t marker = b[i + 1];
    // Extra 0xff bytes may pad the space before a marker, so this steps a single byte and looks
    // again.
    if (marker == 0xff) {
      ++i;
      continue;
    }
    // These markers stand alone with no length field; reading one would take the next marker for a
    // length.
    if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      i += 2;
      continue;
    }
    std::uint32_t length = be16(b, i + 2);
    // Frame headers use 0xc0 to 0xcf, but three codes in that range mean something else: 0xc4 is
    // Huffman tables, 0xc8 is reserved and 0xcc is arithmetic coding settings.
    bool sof =
        marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
    if (sof) {
      // The height comes before the width, after the marker, the length and one precision byte, so
      // the width ends at i + 8.
      if (i + 9 > b.size()) return std::nullopt;
      return ImageSize{be16(b, i + 7), be16(b, i + 5)};
    }
    // The length counts its own two bytes but not the marker. A segment at offset 2 with length 16
    // therefore puts the next marker at 2 + 2 + 16 = 20.
    if (length < 2) return std::nullopt;
    i += 2 + length;
  }
  return std::nullopt;
}

std::optional<ImageSize> webp_size(std::span<const std::uint8_t> b) {
  // 30 bytes cover the furthest read below, the three-byte height at offset 27.
  if (b.size() < 30) return std::nullopt;
  // Lossy data keeps each dimension in 14 bits; the two bits above them are a scaling hint and are
  // masked off.
  if (starts(b, "VP8 ", 12)) return ImageSize{le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
  if (starts(b, "VP8L", 12)) {
    if (b[20] != 0x2f) return std::nullopt;
    // Lossless data packs both dimensions, each less one, into 28 bits after the signature byte.
    // For 640 x 480 the low 14 bits hold 639 and the next 14 hold 479.
    std::uint32_t bits = le32(b, 21);
    return ImageSize{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
  }
  if (starts(b, "VP8X", 12)) return ImageSize{le24(b, 24) + 1u, le24(b, 27) + 1u};
  return std::nullopt;
}

const char* loader_name(ImageFormat f) {
  switch (f) {
    case ImageFormat::bmp:
      return "bmp";
    case ImageFormat::png:
      return "png";
    case ImageFormat::jpeg:
      return "jpeg";
    case ImageFormat::gif:
      return "gif";
    case ImageFormat::webp:
      return "webp";
    case ImageFormat::ico:
      return "ico";
  }
  return "";
}

// Takes ownership of `error` and frees it after copying its message, so the caller must not use
// the pointer again. A null error gives the fallback text.
std::string take_error(GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

GdkPixbuf* pix(const std::shared_ptr<void>& p) { return static_cast<GdkPixbuf*>(p.get()); }

}  // namespace

void Image::Unref::operator()(void* p) const {
  // A shared_ptr given a null pointer with a deleter still calls the deleter, and g_object_unref
  // needs a real object.
  if (p) g_object_unref(p);
}

std::optional<ImageFormat> sniff_image(std::span<const std::uint8_t> b) {
  if (starts(b, "\x89PNG\r\n\x1a\n")) return ImageFormat::png;
  if (starts(b, "\xff\xd8\xff")) return ImageFormat::jpeg;
  if (starts(b, "GIF87a") || starts(b, "GIF89a")) return ImageFormat::gif;
  if (starts(b, "BM")) return ImageFormat::bmp;
  // RIFF is a container for other kinds of data too, such as WAV sound, so the form name at offset
  // 8 decides.
  if (starts(b, "RIFF") && starts(b, "WEBP", 8)) return ImageFormat::webp;
  if (b.size() >= 4 && b[0] == 0 && b[1] == 0 && b[2] == 1 && b[3] == 0) return ImageFormat::ico;
  return std::nullopt;
}

std::optional<ImageSize> header_size(ImageFormat format, std::span<const std::uint8_t> b) {
  switch (format) {
    case ImageFormat::png:
      // The signature takes 8 bytes and the chunk length 4, so the name of the first chunk sits at
      // 12, with its width at 16 and height at 20.
      if (b.size() < 24 || !starts(b, "IHDR", 12)) return std::nullopt;
      return ImageSize{be32(b, 16), be32(b, 20)};
    case ImageFormat::gif:
      if (b.size() < 10) return std::nullopt;
      return ImageSize{le16(b, 6), le16(b, 8)};
    case ImageFormat::bmp: {
      if (b.size() < 26) return std::nullopt;
      // Only the header sizes the loader knows; any other is read differently by it.
      std::uint32_t header = le32(b, 14);
      // The loader buffers everything up to the pixel offset, whatever the header kind, so the
      // offset must lie within the bytes before it sees them.
      if (le32(b, 10) > b.size()) return std::nullopt;
      // The 12-byte header stores 16-bit dimensions; the longer ones accepted below store signed
      // 32-bit ones.
      if (header == 12) return ImageSize{le16(b, 18), le16(b, 20)};
      if (header != 40 && header != 52 && header != 56 && header != 64 && header != 108 &&
          header != 124) {
        return std::nullopt;
      }
      // It also sizes the palette from the colour count.
      if (b.size() >= 50 && le32(b, 46) > 256) return std::nullopt;
      auto h = static_cast<std::int32_t>(le32(b, 22));
      auto w = static_cast<std::int32_t>(le32(b, 18));
      // A negative height means rows stored from the top down, so only the magnitude counts.
      // Negating in 64 bits keeps -2147483648 from overflowing.
      auto abs64 = [](std::int32_t v) {
        return static_cast<std::uint64_t>(v < 0 ? -std::int64_t{v} : v);
      };
      return ImageSize{abs64(w), abs64(h)};
    }
    case ImageFormat::jpeg:
      return jpeg_size(b);
    case ImageFormat::webp:
      return webp_size(b);
    case ImageFormat::ico: {
      if (b.size() < 6) return std::nullopt;
      // This is a budget for the whole file, not the picture's dimensions: 3 entries give 256 x
      // 768. No entries give a height of 0, which decode_image turns down.
      std::uint64_t count = le16(b, 4);
      // Every entry is at most 256 x 256.
      return ImageSize{256, 256 * count};
    }
  }
  return std::nullopt;
}

Result<Image> decode_image(std::span<const std::uint8_t> bytes, std::size_t memory_limit) {
  auto format = sniff_image(bytes);
  if (!format) return fail("unknown image format");
  auto size = header_size(*format, bytes);
  if (!size || size->width == 0 || size->height == 0) return fail("damaged image header");
  // Each dimension fits in 32 bits, so the 64-bit product cannot wrap, and dividing the limit
  // avoids a multiplication that might. A limit of 4000000 allows 1000000 pixels: 1000 x 1000
  // passes, 1001 x 1000 does not.
  if (size->width > memory_limit / 4 || size->width * size->height > memory_limit / 4) {
    return fail("image too large");
  }
  GError* error = nullptr;
  // Naming the type keeps GdkPixbuf from choosing a loader by itself for a format other than the
  // one whose header was just checked.
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(loader_name(*format), &error);
  if (!loader) return fail(take_error(error, "no image loader"));
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error);
  if (!ok) {
    std::string text = take_error(error, "image decoding failed");
    // A loader has to be closed before its last reference goes, even after a failed write. The
    // text is already taken, so a second error is not asked for.
    gdk_pixbuf_loader_close(loader, nullptr);
    g_object_unref(loader);
    return fail(std::move(text));
  }
  if (!gdk_pixbuf_loader_close(loader, &error)) {
    g_object_unref(loader);
    return fail(take_error(error, "image decoding failed"));
  }
  // The loader owns this pixbuf, so a reference of our own must be added before the loader is
  // released, or the pixels would go with it.
  GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
  if (p) g_object_ref(p);
  g_object_unref(loader);
  if (!p) return fail("image decoding failed");
  return Image(p);
}

// These getters need a non-empty Image, as do the methods below; test operator bool first.
int Image::width() const { return gdk_pixbuf_get_width(pix(pixbuf_)); }
int Image::height() const { return gdk_pixbuf_get_height(pix(pixbuf_)); }
bool Image::has_alpha() const { return gdk_pixbuf_get_has_alpha(pix(pixbuf_)); }

Result<Image> Image::scaled(int width, int height, bool smooth) const {
  GdkPixbuf* p = gdk_pixbuf_scale_simple(pix(pixbuf_), width, height,
                                         smooth ? GDK_INTERP_BILINEAR : GDK_INTERP_TILES);
  if (!p) return fail("could not scale the image");
  return Image(p);
}

Result<Image> Image::to_rgb() const {
  GdkPixbuf* src = pix(pixbuf_);
  if (!gdk_pixbuf_get_has_alpha(src) && gdk_pixbuf_get_n_channels(src) == 3 &&
      gdk_pixbuf_get_bits_per_sample(src) == 8) {
    // Nothing to convert, so the result shares this image's pixbuf instead of copying it.
    return *this;
  }
  int w = width();
  int h = height();
  GdkPixbuf* dst = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
  if (!dst) return fail("out of memory for the image");
  int sn = gdk_pixbuf_get_n_channels(src);
  int ss = gdk_pixbuf_get_rowstride(src);
  int ds = gdk_pixbuf_get_rowstride(dst);
  const guchar* sp = gdk_pixbuf_read_pixels(src);
  guchar* dp = gdk_pixbuf_get_pixels(dst);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Copies the three colour bytes and skips alpha without blending, so transparent pixels show
      // whatever colour they stored. Rows are addressed by stride because they can end in padding:
      // 5 RGB pixels fill 15 bytes, yet rows may start 16 apart.
      std::memcpy(dp + y * ds + x * 3, sp + y * ss + x * sn, 3);
    }
  }
  return Image(dst);
}

Status Image::save_jpeg(const std::string& path, int quality) const {
  GError* error = nullptr;
  // GdkPixbuf takes save options as pairs of strings ended by a null pointer, so the number has to
  // be text that outlives the call.
  std::string q = std::to_string(quality);
  if (!gdk_pixbuf_save(pix(pixbuf_), path.c_str(), "jpeg", &error, "quality", q.c_str(), nullptr)) {
    return fail(take_error(error, "could not write the image"));
  }
  return {};
}

Result<std::string> Image::encode_png() const {
  GError* error = nullptr;
  gchar* data = nullptr;
  gsize size = 0;
  if (!gdk_pixbuf_save_to_buffer(pix(pixbuf_), &data, &size, "png", &error, nullptr)) {
    return fail(take_error(error, "could not write the image"));
  }
  // PNG data contains zero bytes, so the string is built from the explicit size. GLib allocated
  // the buffer, hence g_free.
  std::string out(data, size);
  g_free(data);
  return out;
}

}  // namespace vd::pixbuf
