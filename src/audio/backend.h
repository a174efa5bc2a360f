#pragma once
// The audio output layer seam: the default device and a running float stream. SDL2 in the
// program, a fake in tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "util/result.h"

namespace vd::audio {

struct DeviceInfo {
  std::string name;
  std::uint16_t channels = 2;
  std::uint32_t rate = 44100;
  std::string format = "f32";  // short sample-format name; only "f32" is playable
};

// Steady-clock microseconds: when the callback runs and when its first frame is heard.
struct BufferTiming {
  std::int64_t call_us = 0;
  std::int64_t play_us = 0;
};

enum class StreamErrorKind { device_not_available, config_invalid, other };

struct StreamError {
  std::string text;
  StreamErrorKind kind = StreamErrorKind::other;
};

// Called on the output layer's thread for every device buffer of interleaved frames.
using DataCallback = std::function<void(std::span<float>, BufferTiming)>;
// Called on any thread of the output layer when the stream reports an error.
using ErrorCallback = std::function<void(const StreamError&)>;

// A started stream; destroying it stops it and waits for its callback to return.
class AudioStream {
public:
  virtual ~AudioStream() = default;
  virtual void pause() = 0;
  virtual void resume() = 0;
};

class AudioBackend {
public:
  virtual ~AudioBackend() = default;
  // The system default output device of this moment; "no sound output device" when none.
  virtual Result<DeviceInfo> default_device() = 0;
  virtual Result<std::unique_ptr<AudioStream>> start_stream(const DeviceInfo& device,
                                                            DataCallback data,
                                                            ErrorCallback error) = 0;
};

// The SDL2 backend (AUDIO_F32SYS on the default device).
std::unique_ptr<AudioBackend> make_sdl_backend();

}  // namespace vd::audio
