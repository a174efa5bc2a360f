#pragma once
// Writes small BMP files for tests: palette depths, 24 and 32 bits, bottom-up or top-down, and
// run-length data given as the file's own bytes.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vd::test {

struct Bmp {
  int width = 0;
  int height = 0;
  int bits = 24;
  std::uint32_t compression = 0;  // 0 plain, 1 RLE8, 2 RLE4, 3 bit fields
  bool top_down = false;
  std::vector<std::array<std::uint8_t, 3>> palette;  // r, g, b
  // Plain: one value per pixel, rows top first (a palette index, or 0xAARRGGBB / 0xRRGGBB).
  std::vector<std::uint32_t> pixels;
  std::string rle;                       // run-length data as stored
  std::array<std::uint32_t, 4> masks{};  // bit fields: r, g, b, a
};

inline void bmp_put(std::string& s, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

inline std::string write_bmp(const Bmp& b) {
  std::string data;
  if (b.compression == 1 || b.compression == 2) {
    data = b.rle;
  } else {
    std::size_t stride = (static_cast<std::size_t>(b.width) * b.bits + 31) / 32 * 4;
    for (int file_row = 0; file_row < b.height; ++file_row) {
      int y = b.top_down ? file_row : b.height - 1 - file_row;
      std::string row(stride, '\0');
      for (int x = 0; x < b.width; ++x) {
        std::uint32_t v = b.pixels[static_cast<std::size_t>(y) * b.width + x];
        if (b.bits <= 8) {
          std::size_t bit = static_cast<std::size_t>(x) * b.bits;
          row[bit / 8] = static_cast<char>(row[bit / 8] | v << (8 - b.bits - bit % 8));
        } else {
          std::string px;
          bmp_put(px, v, b.bits / 8);
          row.replace(static_cast<std::size_t>(x) * (b.bits / 8), px.size(), px);
        }
      }
      data += row;
    }
  }
  bool fields = b.compression == 3;
  std::string info;
  bmp_put(info, fields ? 108 : 40, 4);
  bmp_put(info, static_cast<std::uint32_t>(b.width), 4);
  bmp_put(info, static_cast<std::uint32_t>(b.top_down ? -b.height : b.height), 4);
  bmp_put(info, 1, 2);
  bmp_put(info, static_cast<std::uint32_t>(b.bits), 2);
  bmp_put(info, b.compression, 4);
  bmp_put(info, static_cast<std::uint32_t>(data.size()), 4);
  bmp_put(info, 2835, 4);
  bmp_put(info, 2835, 4);
  bmp_put(info, static_cast<std::uint32_t>(b.palette.size()), 4);
  bmp_put(info, 0, 4);
  if (fields) {
    for (auto m : b.masks) bmp_put(info, m, 4);
    info.resize(108, '\0');
  }
  std::string palette;
  for (auto& c : b.palette) {
    palette.push_back(static_cast<char>(c[2]));
    palette.push_back(static_cast<char>(c[1]));
    palette.push_back(static_cast<char>(c[0]));
    palette.push_back('\0');
  }
  std::uint32_t offset = static_cast<std::uint32_t>(14 + info.size() + palette.size());
  std::string out = "BM";
  bmp_put(out, static_cast<std::uint32_t>(offset + data.size()), 4);
  bmp_put(out, 0, 4);
  bmp_put(out, offset, 4);
  return out + info + palette + data;
}

// A plain 24-bit picture of one colour.
inline std::string solid_bmp(int width, int height, std::uint32_t rgb) {
  Bmp b;
  b.width = width;
  b.height = height;
  b.pixels.assign(static_cast<std::size_t>(width) * height, rgb);
  return write_bmp(b);
}

}  // namespace vd::test
