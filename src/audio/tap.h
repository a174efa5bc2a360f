#pragma once
// The sample tap: the tap thread turns the equalized output into 2,064-byte frames for the
// windows that subscribed.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "audio/doorbell.h"
#include "audio/output_controls.h"
#include "audio/sample_ring.h"
#include "shell/app.h"

namespace vd::audio {

inline constexpr std::size_t PCM_HISTORY_FRAMES = 1024;
inline constexpr std::size_t PCM_FRAME_BYTES = 16 + 2 * PCM_HISTORY_FRAMES;
inline constexpr double PCM_LATENCY_CAP_MS = 5000.0;
// Once the samples have stayed the same for PCM_STILL_MS (stopped, paused, silence, waiting for
// a stream), a frame goes only every PCM_QUIET_PERIOD_MS. Shorter still spells, such as the gaps
// between the output's callbacks, keep every frame.
inline constexpr double PCM_STILL_MS = 100.0;
inline constexpr double PCM_QUIET_PERIOD_MS = 250.0;
// A subscriber that asks for batches gets its frames several to a message (fewer calls into the
// web process), each message the frames of up to PCM_BATCH_MAX_FRAMES passes, oldest first. The
// oldest frame of a message waits no longer than the output's latency less PCM_DELIVERY_MS, so
// that it still reaches the page before its sound is heard; a short latency sends single frames.
// The others get each frame at once (a page that looks ahead of the latency).
inline constexpr double PCM_TAP_PERIOD_MS = 15.0;
inline constexpr std::size_t PCM_BATCH_MAX_FRAMES = 3;
inline constexpr double PCM_DELIVERY_MS = 5.0;

// The newest 1,024 stereo frames, oldest first; silence at the start.
class PcmHistory {
public:
  void push(float left, float right) {
    frames_[head_] = {left, right};
    head_ = head_ + 1 == PCM_HISTORY_FRAMES ? 0 : head_ + 1;
  }
  // `count` interleaved stereo frames, oldest first.
  void push_block(const float* lr, std::size_t count);
  // i = 0 is the oldest frame.
  const std::array<float, 2>& at(std::size_t i) const {
    return frames_[(head_ + i) % PCM_HISTORY_FRAMES];
  }
  // The frames oldest first as two runs of interleaved samples: `f(data, frames)` twice.
  template <class F>
  void runs(F&& f) const {
    f(frames_[head_].data(), PCM_HISTORY_FRAMES - head_);
    f(frames_[0].data(), head_);
  }

private:
  std::array<std::array<float, 2>, PCM_HISTORY_FRAMES> frames_{};
  std::size_t head_ = 0;
};

std::uint8_t pcm_sample_byte(float s);
std::array<std::uint8_t, PCM_HISTORY_FRAMES> pcm_to_bytes(const PcmHistory& history, int channel);
// heard-at = sent-at + min(latency, 5 s); both little-endian doubles in ms since 1970.
std::vector<std::uint8_t> build_pcm_frame(const PcmHistory& history, double sent_at_ms,
                                          std::uint64_t latency_us);
// The same into PCM_FRAME_BYTES at `frame`.
void build_pcm_frame_into(std::uint8_t* frame, const PcmHistory& history, double sent_at_ms,
                          std::uint64_t latency_us);

// How many frames a message holds at this output latency.
std::size_t pcm_batch_frames(std::uint64_t latency_us);

// Process-wide subscribers, at most one per window label; guarded by `lock`.
struct PcmSubscribers {
  std::mutex lock;
  std::vector<std::pair<std::string, std::shared_ptr<shell::ByteChannel>>> list;

  // Any thread: replaces the window's entry.
  void subscribe(const std::string& label, std::shared_ptr<shell::ByteChannel> channel,
                 bool batched = false);
  // Any thread: removes the window's entries and forgets its watch (when it is destroyed).
  void remove(const std::string& label);
  // Any thread: marks the window's destruction as watched; false when it already was.
  bool watch(const std::string& label);
  // Any thread: removes the window's entry if it is still `channel`.
  void unsubscribe(const std::string& label, const std::shared_ptr<shell::ByteChannel>& channel);
  // Caller holds `lock`: sends a copy to each that takes batches (or to each that does not) and
  // drops those whose send failed.
  void send_locked(const std::vector<std::uint8_t>& message, bool to_batched);
  bool batched(const std::string& label) const;

  // The samples of the last frame sent (empty before the first), since when they have been the
  // same, and when a frame last went; a new subscriber clears them so that it gets one at once.
  std::vector<std::uint8_t> sent_samples;
  double same_since_ms = 0.0;
  double sent_at_ms = 0.0;
  // The windows taking batches; frames waiting to go to them as one message, and whether the
  // next pass sends them whatever their number (a new subscriber).
  std::vector<std::string> batched_labels;
  // The windows whose destruction ends their subscription, one listener each.
  std::vector<std::string> watched_labels;
  std::vector<std::uint8_t> batch;
  bool send_now = false;
};

PcmSubscribers& pcm_subscribers();
std::atomic<bool>& pcm_asleep();
// Rung when the tap thread may have something to do after it settled: a subscription, a
// wake from pcm_awake, a device stream opening or closing.
Doorbell& tap_doorbell();

// Milliseconds since 1970 by the system clock; 0 before 1970.
double system_ms();

// Somebody subscribed and nobody asked for sleep: the tap thread drains the ring only then.
bool pcm_wanted(PcmSubscribers& subscribers, const std::atomic<bool>& asleep);

// One pass of the tap thread: drain the ring into the history, then queue a frame when someone
// listens and nobody asked for sleep, and its samples changed or the quiet period has passed;
// the queued frames go once there are pcm_batch_frames of them, or at once while the samples
// stay still. True when the pass left nothing behind: the ring drained and every subscriber
// already holds the history as it is.
bool tap_pass(TapRing& ring, PcmHistory& history, const OutputControls& controls,
              PcmSubscribers& subscribers, const std::atomic<bool>& asleep, double now_ms);

// Starts the detached tap thread: a pass every 15 ms while a device stream runs and somebody
// wants frames; once the stream has stopped and a pass settled, or while nobody wants frames,
// it sleeps until tap_doorbell rings.
void spawn_tap_thread(std::shared_ptr<OutputControls> controls, std::shared_ptr<TapRing> ring);

}  // namespace vd::audio
