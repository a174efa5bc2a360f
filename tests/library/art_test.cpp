/*
 * Checks how cover pictures become cached JPEG files: the key made from the bytes, the size they
 * are scaled to, the reuse of files and the refusal of damaged or oversized input. The pictures
 * are made in memory with GdkPixbuf and the results are read back with it. One test lets several
 * threads ask for the same picture and counts the encodes, and the last one maps a request path to
 * a cached file.
 */
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <thread>

#include "helpers.h"
#include "library/art.h"
#include "support/temp_dir.h"
#include "wrap/pixbuf.h"

namespace vd::library {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A small picture encoded by GdkPixbuf itself.
Bytes encode(int width, int height, const char* type, bool alpha = false) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height);
  // The colour is given as red, green, blue and alpha, so the first value is a half-transparent
  // red.
  gdk_pixbuf_fill(p, alpha ? 0xff000080u : 0x3366ccffu);
  gchar* buffer = nullptr;
  gsize size = 0;
  EXPECT_TRUE(gdk_pixbuf_save_to_buffer(p, &buffer, &size, type, nullptr, nullptr));
  Bytes out(buffer, buffer + size);
  // The buffer belongs to the caller and needs g_free, while the picture is an object that is
  // released by its reference.
  g_free(buffer);
  g_object_unref(p);
  return out;
}

struct Jpeg {
  int width, height, channels;
  bool alpha;
};
Jpeg load(const fs::path& path) {
  GdkPixbuf* p = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  EXPECT_NE(p, nullptr);
  // An unreadable file gives zeros, so the caller's size checks fail instead of the test crashing.
  if (!p) return {};
  Jpeg out{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p), gdk_pixbuf_get_n_channels(p),
           static_cast<bool>(gdk_pixbuf_get_has_alpha(p))};
  g_object_unref(p);
  return out;
}

TEST(Art, KeyIsFnv1a64InSixteenDigits) {
  // With no input the result is the start value of 64-bit FNV-1a.
  EXPECT_EQ(fnv1a_hex({}), "cbf29ce484222325");
  Bytes a{'a'};
  EXPECT_EQ(fnv1a_hex(a), "af63dc4c8601ec8c");
  Bytes foobar{'f', 'o', 'o', 'b', 'a', 'r'};
  EXPECT_EQ(fnv1a_hex(foobar), "85944171f73967e8");
}

TEST(Art, FitsTheBox) {
  // The longer side becomes 300, by enlarging too, and the other keeps the ratio: 1000 x 500 is
  // scaled by 0.3 to 300 x 150. A side never falls below 1, so 1 x 1000 gives 1 x 300 and not 0.3.
  struct Case {
    int w, h, ew, eh;
  } cases[] = {{1000, 500, 300, 150}, {100, 50, 300, 150},   {1, 1000, 1, 300},
               {300, 300, 300, 300},  {500, 1000, 150, 300}, {333, 1, 300, 1}};
  for (auto c : cases) {
    auto s = fit_art_box(c.w, c.h);
    EXPECT_EQ(s.width, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.eh) << c.w << "x" << c.h;
  }
}

TEST(Art, WritesOneRgbJpegPerPicture) {
  test::TempDir dir;
  auto png = encode(1000, 500, "png", true);
  auto key = cache_art(png, dir.path());
  ASSERT_TRUE(key);
  EXPECT_EQ(*key, fnv1a_hex(png));
  auto file = dir / (*key + ".jpg");
  auto jpeg = load(file);
  EXPECT_EQ(jpeg.width, 300);
  EXPECT_EQ(jpeg.height, 150);
  EXPECT_EQ(jpeg.channels, 3);
  EXPECT_FALSE(jpeg.alpha);
  // These three bytes open a JPEG file.
  EXPECT_EQ(test::TempDir::read(file).substr(0, 3), "\xff\xd8\xff");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Art, ExistingFileIsReusedAndEmptyOneReplaced) {
  test::TempDir dir;
  auto gif = encode(10, 10, "bmp");
  auto key = fnv1a_hex(gif);
  // Any file that is not empty counts as the finished picture and is not opened, while an empty
  // one is written anew.
  dir.write(key + ".jpg", "not looked at");
  EXPECT_EQ(cache_art(gif, dir.path()), key);
  EXPECT_EQ(test::TempDir::read(dir / (key + ".jpg")), "not looked at");
  dir.write(key + ".jpg", "");
  EXPECT_EQ(cache_art(gif, dir.path()), key);
  EXPECT_EQ(load(dir / (key + ".jpg")).width, 300);
}

TEST(Art, DamagedHugeOrUnknownPicturesGiveNoArt) {
  test::TempDir dir;
  auto png = encode(20, 20, "png");
  // The PNG signature and header chunk take 33 bytes, so the cut leaves a valid header with no
  // picture data.
  Bytes cut(png.begin(), png.begin() + 40);
  // A PNG header that claims 100000 x 100000 pixels is refused before decoding.
  Bytes huge = png;
  for (int i : {16, 20}) {
    // Width starts at byte 16 and height at byte 20, both with the highest byte first; 0x000186a0
    // is 100000.
    huge[i] = 0, huge[i + 1] = 0x01, huge[i + 2] = 0x86, huge[i + 3] = 0xa0;
  }
  Bytes tiff{'I', 'I', 42, 0, 8, 0, 0, 0};
  for (const Bytes* b : {&cut, &huge, &tiff}) EXPECT_FALSE(cache_art(*b, dir.path()));
  auto decoded = pixbuf::decode_image(huge, std::size_t{512} << 20);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "image too large");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// BMP headers whose pixel offset lies beyond the bytes, for each header size (12 is the old
// core header, 26 bytes in all), are refused before the loader would buffer up to it.
TEST(Art, BmpPixelOffsetBeyondTheBytesIsRefused) {
  for (std::uint8_t header : {12, 40, 124}) {
    Bytes b(14 + header, 0);
    b[0] = 'B', b[1] = 'M';
    b[2] = static_cast<std::uint8_t>(b.size());
    for (int i : {10, 11, 12, 13}) b[i] = 0xff;  // offset 0xFFFFFFFF
    b[14] = header;
    // The old header stores width and height in two bytes each, the newer ones in four, which
    // shifts the fields after the width.
    b[18] = 1, b[header == 12 ? 20 : 22] = 1;  // 1 x 1
    b[header == 12 ? 22 : 26] = 1, b[header == 12 ? 24 : 28] = 24;
    SCOPED_TRACE(int{header});
    EXPECT_FALSE(pixbuf::header_size(pixbuf::ImageFormat::bmp, b));
    EXPECT_FALSE(pixbuf::decode_image(b, std::size_t{64} << 20));
  }
}

TEST(Art, ParallelWritersOfOneKeyAgree) {
  test::TempDir dir;
  auto png = encode(64, 64, "png");
  std::vector<std::thread> threads;
  std::vector<std::optional<std::string>> keys(6);
  // The counter also includes encodes by earlier tests in the same process, so only the difference
  // is compared.
  const auto before = art_encode_count();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // The index is copied, so each thread writes to its own slot and the slots need no lock.
    threads.emplace_back([&, i] { keys[i] = cache_art(png, dir.path()); });
  }
  for (auto& t : threads) t.join();
  for (auto& k : keys) EXPECT_EQ(k, fnv1a_hex(png));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  EXPECT_EQ(art_encode_count() - before, 1u);  // the others waited for the one encode
  // Callers that do not wait get the key, or the one encode's result to take later.
  auto other = encode(32, 48, "png");
  std::vector<PendingArt> pending(keys.size());
  threads.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    threads.emplace_back([&, i] { keys[i] = cache_art(other, dir.path(), pending[i]); });
  }
  for (auto& t : threads) t.join();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    // Each caller gets either the key or a pending result, and both lead to the same key.
    EXPECT_EQ(pending[i].valid() ? pending[i].get() : keys[i], fnv1a_hex(other));
    EXPECT_FALSE(pending[i].valid() && keys[i]);
  }
  EXPECT_EQ(art_encode_count() - before, 2u);
  // A picture that cannot be decoded fails for every thread at once, and nothing is left.
  Bytes cut(png.begin(), png.begin() + 40);
  threads.clear();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    threads.emplace_back([&, i] { keys[i] = cache_art(cut, dir.path()); });
  }
  for (auto& t : threads) t.join();
  for (auto& k : keys) EXPECT_FALSE(k);
  // The two files are those of the two good pictures.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(Art, SchemeLookUp) {
  test::TempDir dir;
  dir.write("art/0123456789abcdef.jpg", "j");
  EXPECT_EQ(art_file_path(dir.path(), "/0123456789abcdef"), dir / "art/0123456789abcdef.jpg");
  // One digit too few, a path that climbs, a good key without a file, a letter that is not hex and
  // an empty path.
  for (const char* bad : {"/0123456789abcde", "/../art/0123456789abcdef", "/fedcba9876543210",
                          "/0123456789abcdeg", ""}) {
    EXPECT_FALSE(art_file_path(dir.path(), bad)) << bad;
  }
}

}  // namespace
}  // namespace vd::library
