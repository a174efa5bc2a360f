/*
 * Converts equalizer presets to and from a binary library image: a signature, then fixed-size
 * records of a name, band bytes and one preamp byte. Gain bytes run backwards, 0 being the
 * loudest, and reader and writer use a matching pair of conversions.
 */
#include "audio/eqf.h"

#include <algorithm>
#include <cmath>

#include "util/text.h"

namespace vd::audio {
namespace {

constexpr std::string_view HEADER = "Winamp EQ library file v1.1\x1A!--";
constexpr std::size_t RECORD = 268;
constexpr std::size_t NAME_FIELD = 257;
constexpr std::size_t NAME_MAX = 256;

}  // namespace

// Byte 0 gives (64 - 32.5) / 31.5 * 12 = +12 dB and byte 63 gives -12. Bytes 31 and 32 both land
// 0.19 dB from zero and become 0.
float eqf_byte_to_gain(unsigned char byte) {
  float v = static_cast<float>(std::min<unsigned>(byte, 63));
  float g = ((64.0f - v) - 32.5f) / 31.5f * 12.0f;
  if (std::fabs(g) < 0.25f) return 0.0f;
  return std::round(g * 10.0f) / 10.0f;
}

unsigned char eqf_gain_to_byte(float gain) {
  // clamp passes NaN through and casting NaN to an integer is undefined, so NaN is stored as 0 dB,
  // byte 31.
  if (std::isnan(gain)) gain = 0.0f;
  float x = std::round(std::clamp(gain, -12.0f, 12.0f) / 12.0f * 31.5f + 32.5f);
  return static_cast<unsigned char>(std::clamp(64.0f - x, 0.0f, 255.0f));
}

Result<std::vector<EqfPreset>> eqf_read(std::string_view bytes) {
  if (bytes.size() <= 30 || bytes.substr(0, HEADER.size()) != HEADER) return fail(EQF_NOT_A_FILE);
  std::vector<EqfPreset> out;
  // A trailing partial record is ignored.
  for (std::size_t at = HEADER.size(); at + RECORD <= bytes.size(); at += RECORD) {
    std::string_view rec = bytes.substr(at, RECORD);
    std::string_view field = rec.substr(0, NAME_FIELD);
    field = field.substr(0, field.find('\0'));
    EqfPreset p;
    p.name = text::trim(field);
    if (p.name.empty()) p.name = "Imported";
    for (std::size_t i = 0; i < p.bands.size(); ++i)
      p.bands[i] = eqf_byte_to_gain(static_cast<unsigned char>(rec[NAME_FIELD + i]));
    p.preamp = eqf_byte_to_gain(static_cast<unsigned char>(rec[RECORD - 1]));
    out.push_back(std::move(p));
  }
  if (out.empty()) return fail(EQF_EMPTY);
  return out;
}

std::string eqf_write(const std::vector<EqfPreset>& presets) {
  std::string out(HEADER);
  out.reserve(HEADER.size() + presets.size() * RECORD);
  for (const auto& p : presets) {
    std::string_view name = text::utf8_prefix(p.name, NAME_MAX);
    name = name.substr(0, name.find('\0'));
    out += name;
    // Padding is counted from the cut name, so even a 256-byte name gets one NUL and the bands
    // start at offset 257.
    out.append(NAME_FIELD - name.size(), '\0');
    for (float g : p.bands) out += static_cast<char>(eqf_gain_to_byte(g));
    out += static_cast<char>(eqf_gain_to_byte(p.preamp));
  }
  return out;
}

}  // namespace vd::audio
