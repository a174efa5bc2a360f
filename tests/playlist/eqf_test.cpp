/*
 * Tests reading and writing equalizer presets in the Winamp EQF format. A file is a 31-byte header
 * followed by records of 268 bytes, with gains stored as bytes from 0 for +12 to 63 for -12. The
 * gain conversion is checked by itself, then presets are written and read back, then handmade
 * bytes go through the reader.
 */
#include "audio/eqf.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vd::audio {
namespace {

const std::string HEADER = std::string("Winamp EQ library file v1.1\x1A!--");

// Builds one record by hand: 257 bytes of name padded with zeros, ten equal band bytes and one
// preamp byte, 268 in all.
std::string record(const std::string& name, unsigned char bands, unsigned char preamp) {
  std::string r = name;
  r.resize(257, '\0');
  r.append(10, static_cast<char>(bands));
  r += static_cast<char>(preamp);
  return r;
}

// The expected gains fit 12 - byte * 24 / 63, rounded to a tenth: byte 16 gives 5.905, so 5.9.
// Bytes 31 and 32 would give about 0.2 and -0.2 but both read as exactly 0. Values out of range
// are clamped, and NaN is written as the flat byte 31.
TEST(Eqf, GainTable) {
  struct Case {
    float gain;
    unsigned char byte;
    float back;
  } cases[] = {
      {0.0f, 31, 0.0f},     {6.0f, 16, 5.9f},  {1.0f, 29, 1.0f},     {12.0f, 0, 12.0f},
      {-12.0f, 63, -12.0f}, {40.0f, 0, 12.0f}, {-40.0f, 63, -12.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(eqf_gain_to_byte(c.gain), c.byte) << c.gain;
    EXPECT_FLOAT_EQ(eqf_byte_to_gain(c.byte), c.back) << c.gain;
  }
  EXPECT_EQ(eqf_byte_to_gain(31), 0.0f);
  EXPECT_EQ(eqf_byte_to_gain(32), 0.0f);
  EXPECT_FLOAT_EQ(eqf_byte_to_gain(30), 0.6f);
  EXPECT_FLOAT_EQ(eqf_byte_to_gain(33), -0.6f);
  EXPECT_FLOAT_EQ(eqf_byte_to_gain(200), -12.0f);
  EXPECT_EQ(eqf_gain_to_byte(std::nanf("")), 31);
}

TEST(Eqf, RoundTrip) {
  EqfPreset a;
  a.name = "Rock";
  a.preamp = -3.0f;
  for (int i = 0; i < 10; ++i) a.bands[i] = static_cast<float>(i * 2 - 10);
  EqfPreset b;
  // Longer than the field: 256 bytes are kept, and the 257th stays zero to end the name.
  b.name = std::string(300, 'x');
  std::string bytes = eqf_write({a, b});
  EXPECT_EQ(bytes.size(), 31u + 2 * 268u);
  auto back = eqf_read(bytes);
  ASSERT_TRUE(back.ok()) << back.error();
  ASSERT_EQ(back->size(), 2u);
  EXPECT_EQ((*back)[0].name, "Rock");
  EXPECT_FALSE((*back)[0].builtin);
  for (int i = 0; i < 10; ++i) EXPECT_NEAR((*back)[0].bands[i], a.bands[i], 0.2f);
  EXPECT_NEAR((*back)[0].preamp, -3.0f, 0.2f);
  EXPECT_EQ((*back)[1].name, std::string(256, 'x'));
  EXPECT_EQ(eqf_write({}), HEADER);
}

TEST(Eqf, NameCutNeverSplitsACharacter) {
  EqfPreset p;
  p.name = std::string(255, 'a') + "\xC3\xA9";  // the 256th byte starts a two-byte character
  std::string bytes = eqf_write({p});
  EXPECT_EQ(bytes.substr(31, 257), std::string(255, 'a') + std::string(2, '\0'));
}

// A header one byte short is refused, and 267 bytes after a good one are too few for a record.
// Trailing bytes after a whole record are ignored, blank names become "Imported", and an invalid
// byte becomes the replacement character.
TEST(Eqf, ReadTable) {
  struct Case {
    std::string bytes;
    std::string error;
    std::size_t presets;
    std::string first_name;
  } cases[] = {
      {"", EQF_NOT_A_FILE, 0, ""},
      {HEADER.substr(0, 30), EQF_NOT_A_FILE, 0, ""},
      {"Winamp EQ library file v1.0\x1A!--" + record("x", 31, 31), EQF_NOT_A_FILE, 0, ""},
      {HEADER, EQF_EMPTY, 0, ""},
      {HEADER + std::string(267, '\0'), EQF_EMPTY, 0, ""},
      {HEADER + record("Jazz", 31, 31) + std::string(100, 'z'), "", 1, "Jazz"},
      {HEADER + record("", 31, 31), "", 1, "Imported"},
      {HEADER + record("    ", 31, 31), "", 1, "Imported"},
      {HEADER + record("  Pop \xFF", 0, 63) + record("b", 1, 1), "", 2, "Pop \xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    auto r = eqf_read(c.bytes);
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), c.error);
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error();
    ASSERT_EQ(r->size(), c.presets);
    EXPECT_EQ(r->front().name, c.first_name);
  }
  auto r = eqf_read(HEADER + record("a", 0, 63));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->front().bands[9], 12.0f);
  EXPECT_EQ(r->front().preamp, -12.0f);
}

}  // namespace
}  // namespace vd::audio
