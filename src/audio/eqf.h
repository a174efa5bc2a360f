#pragma once
// The binary equalizer library file (.eqf): pure conversions, no file input or output.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace vd::audio {

struct EqfPreset {
  std::string name;
  float preamp = 0.0f;
  std::array<float, 10> bands{};
  bool builtin = false;
};

inline constexpr const char* EQF_NOT_A_FILE = "This isn't an equalizer preset file (.eqf)";
inline constexpr const char* EQF_EMPTY = "The preset file is empty";

Result<std::vector<EqfPreset>> eqf_read(std::string_view bytes);
std::string eqf_write(const std::vector<EqfPreset>& presets);

float eqf_byte_to_gain(unsigned char byte);
unsigned char eqf_gain_to_byte(float gain);

}  // namespace vd::audio
