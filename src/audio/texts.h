#pragma once
// Exact texts and constants of the engine.

#include <cstdint>
#include <string>

namespace vd::audio {

inline constexpr const char* OUTPUT_OPEN_FAILED = "Could not open the sound output: ";
inline constexpr const char* OUTPUT_REOPEN_FAILED = "audio output: could not reopen: ";
inline constexpr float START_VOLUME = 0.7f;

inline std::string device_text(const std::string& name, std::uint32_t rate) {
  return name + " (" + std::to_string(rate) + " Hz)";
}

}  // namespace vd::audio
