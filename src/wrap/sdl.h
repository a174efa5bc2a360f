#pragma once
// RAII over SDL2's audio subsystem and devices. SDL error codes become text here.

#include <SDL2/SDL.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

namespace vd::wrap {

// Keeps SDL's audio (and event) subsystem initialised while alive. Any thread.
class SdlAudioSystem {
public:
  static Result<std::shared_ptr<SdlAudioSystem>> acquire();
  ~SdlAudioSystem();
  SdlAudioSystem(const SdlAudioSystem&) = delete;
  SdlAudioSystem& operator=(const SdlAudioSystem&) = delete;

private:
  SdlAudioSystem() = default;
};

struct SdlDefaultDevice {
  std::string name;  // empty when the driver cannot say
  int channels = 0;
  int rate = 0;
};

// The default output device's name and spec; fails when the driver cannot say.
Result<SdlDefaultDevice> sdl_default_output();

// How many output devices the driver lists: 0 for none, -1 when it cannot tell (several
// drivers offer only "the default device").
int sdl_output_device_count();

// An open output device, playing 32-bit float frames through `fill`; closed (and its callback
// finished) on destruction.
class SdlAudioDevice {
public:
  using Fill = std::function<void(float* samples, int count)>;
  static Result<std::unique_ptr<SdlAudioDevice>> open(int channels, int rate, Fill fill);
  ~SdlAudioDevice();
  SdlAudioDevice(const SdlAudioDevice&) = delete;
  SdlAudioDevice& operator=(const SdlAudioDevice&) = delete;

  void pause(bool on);
  SDL_AudioDeviceID id() const { return id_; }
  int channels() const { return channels_; }
  int rate() const { return rate_; }
  int buffer_frames() const { return frames_; }

private:
  SdlAudioDevice() = default;
  static void SDLCALL trampoline(void* user, Uint8* stream, int len);
  SDL_AudioDeviceID id_ = 0;
  int channels_ = 0;
  int rate_ = 0;
  int frames_ = 0;
  Fill fill_;
};

// Looks for a removal of this output device in SDL's event queue (pumps it). Any thread.
bool sdl_output_removed(SDL_AudioDeviceID id);

std::string sdl_error_text(const std::string& what);

}  // namespace vd::wrap
