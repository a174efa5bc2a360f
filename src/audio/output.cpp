/*
 * Renders the current sample source into the device buffer and manages the stream that asks for
 * it. Sources arrive through one ring and used ones leave through another, while volume, fade,
 * balance and pause are read from atomics. In the callback each block passes through the source,
 * equalizer, clipper and tap, and volume comes last. Opening completes the shared state before it
 * starts a stream; reopening keeps that state and swaps the stream.
 */
#include "audio/output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace vd::audio {

// Samples up to the knee pass unchanged, and tanh squeezes the excess into the room left below 1.
// The curve's slope is 1 on both sides of the knee, so it has no corner there. With a knee of 0.8,
// for instance, 1.0 would become 0.8 + 0.2 * tanh(1) = 0.95.
float soft_clip(float x) {
  const float m = std::fabs(x);
  if (m <= CLIP_KNEE) return x;
  const float k = 1.0f - CLIP_KNEE;
  const float y = CLIP_KNEE + k * std::tanh((m - CLIP_KNEE) / k);
  return x < 0 ? -y : y;
}

namespace {

// Passes a used source back so that `push_output_source` can free it, which keeps that work off
// the audio thread while the ring has room.
void retire(CallbackState& state, SampleSource&& source) {
  if (!source) return;
  if (!state.retired->push(std::move(source))) source.reset();  // ring full: freed here
}

bool is_silent(const CallbackState& state) {
  if (std::isnan(state.gain_right)) return state.gain_left < SILENT_GAIN;
  return std::max(state.gain_left, state.gain_right) < SILENT_GAIN;
}

float finite_or_zero(float x) { return std::isfinite(x) ? x : 0.0f; }

}  // namespace

void output_callback(CallbackState& state, OutputControls& controls, std::uint16_t channels,
                     std::span<float> buffer, BufferTiming timing) {
  // `reopen_output` holds this lock while it replaces the filter bank. Waiting here could starve
  // the device, so the buffer is silent instead and queued sources stay for the next call.
  std::unique_lock guard(state.lock, std::try_to_lock);
  if (!guard.owns_lock() || channels == 0) {
    std::fill(buffer.begin(), buffer.end(), 0.0f);
    return;
  }
  SourceSlot incoming;
  while (state.sources->pop(incoming)) {
    // Several sources may have queued since the last call; the newest becomes pending and the ones
    // it overtakes are retired unheard.
    retire(state, std::move(state.pending.source));
    state.pending = std::move(incoming);
  }

  const auto latency = timing.play_us - timing.call_us;
  controls.latency_us.store(latency > 0 ? static_cast<std::uint64_t>(latency) : 0,
                            std::memory_order_relaxed);

  const float gain = controls.gain.load(std::memory_order_relaxed);
  const float fade = controls.fade.load(std::memory_order_relaxed);
  const float balance = controls.balance.load(std::memory_order_relaxed);
  const bool paused = controls.paused.load(std::memory_order_relaxed);
  const float target = std::clamp(1.0f - fade, 0.0f, 1.0f) * gain;
  // Balance only turns a side down: 0.5 gives left 0.5 and right 1, and 0 leaves both at 1.
  const float left_factor = std::min(1.0f - balance, 1.0f);
  const float right_factor = std::min(1.0f + balance, 1.0f);
  auto eq_target = [&controls] { return controls.load_eq(); };

  std::uint64_t frames = 0;
  bool underrun = false;
  const std::size_t frame_count = buffer.size() / channels;
  // Blocks of frames on the stack: sources and gains frame by frame, then the equalizer over
  // the block, then the clipper, the tap and the device buffer.
  constexpr std::size_t BLOCK = 256;
  float lr[2 * BLOCK];
  float gains_left[BLOCK];
  float gains_right[BLOCK];
  for (std::size_t base = 0; base < frame_count; base += BLOCK) {
    const std::size_t n = std::min(BLOCK, frame_count - base);
    for (std::size_t f = 0; f < n; ++f) {
      // A pending source sets the gain target below to 0, so the old source fades out before the
      // switch. The switch comes sooner if there is no old source, if it has less than a frame
      // ready, or if playback is paused.
      const bool silent = is_silent(state);
      if (state.pending.source &&
          (!state.current.source || paused || state.current.source->available() < 2 || silent)) {
        retire(state, std::move(state.current.source));
        state.current = std::move(state.pending);
        state.pending = SourceSlot{};
        controls.source_generation.store(state.current.generation, std::memory_order_relaxed);
        controls.frames_played.store(0, std::memory_order_relaxed);
        // The count is added to the freshly zeroed `frames_played` at the end, so frames of the
        // old source must not be in it.
        frames = 0;
      }

      float left = 0.0f;
      float right = 0.0f;
      // After a pause begins, the source is still read while the gain ramps down. Reading stops
      // once it is silent, which holds the position.
      if (!(paused && is_silent(state)) && state.current.source) {
        if (state.current.source->pop_pair(left, right)) {
          ++frames;
          // A NaN or infinity would linger in the equalizer's recursive filter memory and spoil
          // the samples after it.
          left = finite_or_zero(left);
          right = finite_or_zero(right);
        } else if (state.current.source->writer_alive()) {
          underrun = true;
        }
      }
      lr[2 * f] = left;
      lr[2 * f + 1] = right;

      const float t = (paused || state.pending.source) ? 0.0f : target;
      // Each frame covers the fraction RAMP_RATE of the distance left. At a rate r, a ramp from 0
      // to 1 reads r, then 1 - (1 - r)^2, and so on without a jump.
      state.gain_left += (t * left_factor - state.gain_left) * RAMP_RATE;
      state.gain_right += (t * right_factor - state.gain_right) * RAMP_RATE;
      // Stored per frame because gain is applied after the equalizer and clipper have run over the
      // block. The tap therefore receives the sound before volume, balance and fades.
      gains_left[f] = state.gain_left;
      gains_right[f] = state.gain_right;
    }

    state.bank.process(lr, n, eq_target);

    for (std::size_t f = 0; f < n; ++f) {
      const float left = soft_clip(lr[2 * f]);
      const float right = soft_clip(lr[2 * f + 1]);
      // A pair that does not fit is dropped whole, which keeps left and right in step in the tap.
      if (state.tap && state.tap->write_available() >= 2) {
        const float pair[2] = {left, right};
        state.tap->push(pair, 2);
      }
      float* out = buffer.data() + (base + f) * channels;
      std::fill(out, out + channels, 0.0f);
      if (channels == 1) {
        out[0] = (left * gains_left[f] + right * gains_right[f]) * 0.5f;
      } else {
        out[0] = left * gains_left[f];
        out[1] = right * gains_right[f];
      }
    }
  }
  // Covers a buffer that is not a whole number of frames: 1025 samples in stereo make 512 frames
  // and one zeroed sample.
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frame_count * channels), buffer.end(),
            0.0f);
  controls.frames_played.fetch_add(frames, std::memory_order_relaxed);
  // Counts once per callback, however many frames were missing.
  if (underrun) controls.underruns.fetch_add(1, std::memory_order_relaxed);
  // Nothing read and nothing waiting: a pause held silent, or a source that has ended.
  if (frames == 0 && !underrun && !state.pending.source)
    controls.quiet_frames.fetch_add(frame_count, std::memory_order_relaxed);
  else
    controls.quiet_frames.store(0, std::memory_order_relaxed);
}

void stream_error_callback(const StreamError& error, std::atomic<bool>& lost,
                           const std::function<void()>& on_lost) {
  std::fprintf(stderr, "audio output: %s\n", error.text.c_str());
  if (error.kind == StreamErrorKind::other) return;
  // The exchange lets `on_lost` run once per loss, until `reopen_output` clears the flag.
  if (!lost.exchange(true) && on_lost) on_lost();
}

Result<DeviceInfo> default_output_device(AudioBackend& backend) {
  auto device = backend.default_device();
  if (!device) return device;
  if (device->format != "f32") return fail("unsupported output format " + device->format);
  if (device->channels == 0) return fail("unsupported output channel count 0");
  if (device->rate == 0) return fail("unsupported output sample rate 0");
  return device;
}

namespace {

Result<std::unique_ptr<AudioStream>> start_output_stream(Output& output, const DeviceInfo& device) {
  // The callbacks capture shared pointers and copies rather than `output`, so they do not depend
  // on that object's lifetime.
  auto state = output.state;
  auto controls = output.controls;
  auto lost = output.lost;
  auto on_lost = output.on_lost;
  const std::uint16_t channels = device.channels;
  return output.backend->start_stream(
      device,
      [state, controls, channels](std::span<float> buffer, BufferTiming timing) {
        output_callback(*state, *controls, channels, buffer, timing);
      },
      [lost, on_lost](const StreamError& error) { stream_error_callback(error, *lost, on_lost); });
}

}  // namespace

Result<std::unique_ptr<Output>> open_output(std::shared_ptr<AudioBackend> backend,
                                            std::shared_ptr<OutputControls> controls,
                                            std::shared_ptr<TapRing> tap,
                                            std::function<void()> on_lost) {
  auto device = default_output_device(*backend);
  if (!device) return std::move(device).take_error();
  auto output = std::make_unique<Output>();
  output->backend = std::move(backend);
  output->sources = std::make_shared<SourceRing>();
  output->retired = std::make_shared<RetiredRing>();
  output->state = std::make_shared<CallbackState>();
  output->state->sources = output->sources;
  output->state->retired = output->retired;
  output->state->tap = std::move(tap);
  output->state->bank = eq_make_bank(static_cast<float>(device->rate));
  output->controls = std::move(controls);
  output->lost = std::make_shared<std::atomic<bool>>(false);
  output->on_lost = std::move(on_lost);
  // The callback may run as soon as the stream starts, so the rings, bank, controls and loss flag
  // have to be in place by now.
  auto stream = start_output_stream(*output, *device);
  if (!stream) return std::move(stream).take_error();
  output->stream = std::move(*stream);
  output->device_name = device->name;
  output->rate = device->rate;
  output->channels = device->channels;
  return output;
}

Result<bool> reopen_output(Output& output) {
  auto device = default_output_device(*output.backend);
  if (!device) return std::move(device).take_error();
  // Compared before `output.rate` is overwritten below. A true result tells the caller that
  // sources resampled to the old rate no longer fit: 44100 Hz samples on a 48000 Hz device play
  // about 9% fast.
  const bool changed = device->rate != output.rate;
  // Opening again after a quiet spell is routine; moving off a lost or running stream is told.
  const bool tell = output.stream || output.lost->load();
  // Stop the old stream first so two streams never feed the callback at once.
  if (output.stream) output.stream->pause();
  if (changed) {
    std::lock_guard guard(output.state->lock);
    output.state->bank = eq_make_bank(static_cast<float>(device->rate));
  }
  // The old stream is paused but not destroyed yet, so a failed start can resume it.
  auto stream = start_output_stream(output, *device);
  if (!stream) {
    if (output.stream) output.stream->resume();
    return std::move(stream).take_error();
  }
  // Cleared only once a stream runs: a device that is listed but cannot be opened leaves the
  // output lost, so the next start tries again. A loss of the new stream reported before this
  // line has its OutputLost queued already.
  output.lost->store(false);
  output.stream = std::move(*stream);
  output.device_name = device->name;
  output.rate = device->rate;
  output.channels = device->channels;
  output.controls->quiet_frames.store(0, std::memory_order_relaxed);
  if (tell)
    std::fprintf(stderr, "audio output: reopened on %s (%u Hz)\n", output.device_name.c_str(),
                 output.rate);
  return changed;
}

void close_output_stream(Output& output) {
  // Only the stream goes; the state, rings and filter bank remain for `reopen_output`.
  output.stream.reset();
  output.controls->quiet_frames.store(0, std::memory_order_relaxed);
}

void push_output_source(Output& output, std::uint64_t generation, SampleSource source) {
  // Emptying the retired ring first frees used sources on this thread and makes room for the
  // callback to retire more.
  SampleSource used;
  while (output.retired->pop(used)) used.reset();
  output.sources->push(SourceSlot{generation, std::move(source)});
}

}  // namespace vd::audio
