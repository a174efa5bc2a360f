#pragma once
// The open output: the device stream, the rings to and from the output callback, and the
// callback itself. Owned by the engine thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "audio/backend.h"
#include "audio/eq.h"
#include "audio/output_controls.h"
#include "audio/sample_ring.h"
#include "util/result.h"

namespace vd::audio {

inline constexpr std::size_t SOURCE_RING_SLOTS = 64;
inline constexpr float SILENT_GAIN = 0.003f;
inline constexpr float RAMP_RATE = 0.004f;
inline constexpr float CLIP_KNEE = 0.9f;

struct SourceSlot {
  std::uint64_t generation = 0;
  SampleSource source;  // null: none
};
using SourceRing = SlotRing<SourceSlot, SOURCE_RING_SLOTS>;
using RetiredRing = SlotRing<SampleSource, SOURCE_RING_SLOTS>;

// Everything the callback needs. `lock` is only tried by the callback; the engine thread takes
// it during a reopen that changes the rate.
struct CallbackState {
  std::mutex lock;
  std::shared_ptr<SourceRing> sources;
  std::shared_ptr<RetiredRing> retired;
  std::shared_ptr<TapRing> tap;  // may be null
  SourceSlot current;
  SourceSlot pending;
  float gain_left = 0.0f;
  float gain_right = 0.0f;
  EqBank bank;
};

// One device buffer (output layer thread). Never waits, allocates or logs.
void output_callback(CallbackState& state, OutputControls& controls, std::uint16_t channels,
                     std::span<float> buffer, BufferTiming timing);

// The clipper: |x| <= 0.9 passes, above it bends smoothly toward 1.
float soft_clip(float x);

// Output layer thread: writes the "audio output: " line and, for a device loss, sets the lost
// flag and calls `on_lost` once per loss.
void stream_error_callback(const StreamError& error, std::atomic<bool>& lost,
                           const std::function<void()>& on_lost);

struct Output {
  std::shared_ptr<AudioBackend> backend;
  std::unique_ptr<AudioStream> stream;  // null while closed for quiet
  std::string device_name;
  std::shared_ptr<SourceRing> sources;
  std::shared_ptr<RetiredRing> retired;
  std::shared_ptr<CallbackState> state;
  std::shared_ptr<OutputControls> controls;
  std::shared_ptr<std::atomic<bool>> lost;
  std::function<void()> on_lost;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

// The default device of this moment, refusing formats other than 32-bit float.
Result<DeviceInfo> default_output_device(AudioBackend& backend);

// Engine thread, once at its start.
Result<std::unique_ptr<Output>> open_output(std::shared_ptr<AudioBackend> backend,
                                            std::shared_ptr<OutputControls> controls,
                                            std::shared_ptr<TapRing> tap,
                                            std::function<void()> on_lost);

// Engine thread: moves the output to the default device, or opens it again after
// close_output_stream; true when the rate changed. On failure the old stream stays (and keeps
// playing when it still can) and the lost flag is left as it was.
Result<bool> reopen_output(Output& output);

// Engine thread: stops and closes the device stream while nothing plays; the sources, the
// equalizer and the rings stay for the next reopen_output.
void close_output_stream(Output& output);

// Engine thread: frees the sources the callback retired, then hands {generation, source} over.
// A full source ring drops the source.
void push_output_source(Output& output, std::uint64_t generation, SampleSource source);

}  // namespace vd::audio
