#pragma once
// Image decoding over GdkPixbuf. The loader is chosen from the magic bytes (BMP, PNG, JPEG, GIF,
// WebP, ICO only) and the pixel count read from the header is checked before anything is
// decoded. Errors are texts. Any thread; an Image is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace vd::pixbuf {

enum class ImageFormat { bmp, png, jpeg, gif, webp, ico };

std::optional<ImageFormat> sniff_image(std::span<const std::uint8_t> bytes);

struct ImageSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};
// The dimensions from the header, or nothing when the header is too short or malformed.
std::optional<ImageSize> header_size(ImageFormat format, std::span<const std::uint8_t> bytes);

class Image {
public:
  Image() = default;
  int width() const;
  int height() const;
  bool has_alpha() const;
  explicit operator bool() const { return pixbuf_ != nullptr; }

  // Scales to exactly width x height with the fast tiles filter, or bilinear when `smooth`.
  Result<Image> scaled(int width, int height, bool smooth = false) const;
  // Drops the alpha channel; 8-bit RGB stays as it is.
  Result<Image> to_rgb() const;
  // Writes a JPEG file at `path`.
  Status save_jpeg(const std::string& path, int quality) const;
  // The image as PNG bytes with the codec's default settings.
  Result<std::string> encode_png() const;

  struct Unref {
    void operator()(void* p) const;
  };

private:
  friend Result<Image> decode_image(std::span<const std::uint8_t>, std::size_t);
  explicit Image(void* pixbuf) : pixbuf_(pixbuf, Unref{}) {}
  std::shared_ptr<void> pixbuf_;
};

// Decodes when the format is one of the six and width x height x 4 fits in `memory_limit`.
Result<Image> decode_image(std::span<const std::uint8_t> bytes, std::size_t memory_limit);

}  // namespace vd::pixbuf
