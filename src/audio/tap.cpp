#include "audio/tap.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace vd::audio {

std::uint8_t pcm_sample_byte(float s) {
  if (std::isnan(s)) s = 0.0f;
  const float v = std::clamp(s, -1.0f, 1.0f) * 127.0f + 128.0f;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

void PcmHistory::push_block(const float* lr, std::size_t count) {
  if (count == 0) return;  // an empty block may come without a buffer
  if (count >= PCM_HISTORY_FRAMES) {
    lr += 2 * (count - PCM_HISTORY_FRAMES);
    std::memcpy(frames_.data(), lr, sizeof frames_);
    head_ = 0;
    return;
  }
  const std::size_t first = std::min(count, PCM_HISTORY_FRAMES - head_);
  std::memcpy(frames_[head_].data(), lr, first * 2 * sizeof(float));
  std::memcpy(frames_[0].data(), lr + 2 * first, (count - first) * 2 * sizeof(float));
  head_ = (head_ + count) % PCM_HISTORY_FRAMES;
}

namespace {
// Both channels' bytes, oldest first, straight into `left` and `right`.
void history_bytes(const PcmHistory& history, std::uint8_t* left, std::uint8_t* right) {
  history.runs([&](const float* lr, std::size_t frames) {
    // pcm_sample_byte without branches, so that the loop vectorizes.
    auto byte = [](float s) {
      s = s == s ? s : 0.0f;
      s = s < -1.0f ? -1.0f : s;
      s = s > 1.0f ? 1.0f : s;
      return static_cast<std::uint8_t>(static_cast<int>(s * 127.0f + 128.0f));
    };
    for (std::size_t i = 0; i < frames; ++i) {
      left[i] = byte(lr[2 * i]);
      right[i] = byte(lr[2 * i + 1]);
    }
    left += frames;
    right += frames;
  });
}
}  // namespace

std::array<std::uint8_t, PCM_HISTORY_FRAMES> pcm_to_bytes(const PcmHistory& history, int channel) {
  std::array<std::uint8_t, PCM_HISTORY_FRAMES> left{}, right{};
  history_bytes(history, left.data(), right.data());
  return channel & 1 ? right : left;
}

namespace {
void put_le_double(std::uint8_t* at, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}
}  // namespace

void build_pcm_frame_into(std::uint8_t* frame, const PcmHistory& history, double sent_at_ms,
                          std::uint64_t latency_us) {
  const double latency_ms = static_cast<double>(latency_us) / 1000.0;
  put_le_double(frame, std::min(latency_ms, PCM_LATENCY_CAP_MS) + sent_at_ms);
  put_le_double(frame + 8, sent_at_ms);
  history_bytes(history, frame + 16, frame + 16 + PCM_HISTORY_FRAMES);
}

std::vector<std::uint8_t> build_pcm_frame(const PcmHistory& history, double sent_at_ms,
                                          std::uint64_t latency_us) {
  std::vector<std::uint8_t> frame(PCM_FRAME_BYTES);
  build_pcm_frame_into(frame.data(), history, sent_at_ms, latency_us);
  return frame;
}

std::size_t pcm_batch_frames(std::uint64_t latency_us) {
  const double wait_ms = static_cast<double>(latency_us) / 1000.0 - PCM_DELIVERY_MS;
  if (!(wait_ms >= PCM_TAP_PERIOD_MS)) return 1;
  const auto extra = static_cast<std::size_t>(wait_ms / PCM_TAP_PERIOD_MS);
  return std::min(PCM_BATCH_MAX_FRAMES, 1 + extra);
}

void PcmSubscribers::subscribe(const std::string& label,
                               std::shared_ptr<shell::ByteChannel> channel, bool batched) {
  std::lock_guard guard(lock);
  std::erase_if(list, [&](const auto& e) { return e.first == label; });
  list.emplace_back(label, std::move(channel));
  std::erase(batched_labels, label);
  if (batched) batched_labels.push_back(label);
  sent_samples.clear();
  send_now = true;
  tap_doorbell().ring();
}

void PcmSubscribers::unsubscribe(const std::string& label,
                                 const std::shared_ptr<shell::ByteChannel>& channel) {
  std::lock_guard guard(lock);
  std::erase_if(list, [&](const auto& e) { return e.first == label && e.second == channel; });
  if (list.empty()) batch.clear();
}

void PcmSubscribers::remove(const std::string& label) {
  std::lock_guard guard(lock);
  std::erase_if(list, [&](const auto& e) { return e.first == label; });
  std::erase(watched_labels, label);
}

bool PcmSubscribers::watch(const std::string& label) {
  std::lock_guard guard(lock);
  if (std::find(watched_labels.begin(), watched_labels.end(), label) != watched_labels.end())
    return false;
  watched_labels.push_back(label);
  return true;
}

bool PcmSubscribers::batched(const std::string& label) const {
  return std::find(batched_labels.begin(), batched_labels.end(), label) != batched_labels.end();
}

void PcmSubscribers::send_locked(const std::vector<std::uint8_t>& message, bool to_batched) {
  std::erase_if(list, [&](const auto& e) {
    if (batched(e.first) != to_batched) return false;
    return !e.second || !e.second->send(message);
  });
}

namespace {
void send_batch(PcmSubscribers& subscribers) {
  subscribers.send_now = false;
  if (subscribers.batch.empty()) return;
  subscribers.send_locked(subscribers.batch, true);
  subscribers.batch.clear();
}
}  // namespace

PcmSubscribers& pcm_subscribers() {
  static PcmSubscribers subscribers;
  return subscribers;
}

std::atomic<bool>& pcm_asleep() {
  static std::atomic<bool> asleep{false};
  return asleep;
}

Doorbell& tap_doorbell() {
  // Never destroyed: detached threads may still ring it while the process exits.
  static Doorbell& bell = *new Doorbell;
  return bell;
}

double system_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return 0.0;
  return static_cast<double>(ns / 1'000'000'000) * 1000.0 +
         static_cast<double>(ns % 1'000'000'000) / 1e6;
}

bool pcm_wanted(PcmSubscribers& subscribers, const std::atomic<bool>& asleep) {
  std::lock_guard guard(subscribers.lock);
  return !asleep.load() && !subscribers.list.empty();
}

bool tap_pass(TapRing& ring, PcmHistory& history, const OutputControls& controls,
              PcmSubscribers& subscribers, const std::atomic<bool>& asleep, double now_ms) {
  // Whole frames only (the callback pushes pairs), a history's worth at a time.
  float block[2 * PCM_HISTORY_FRAMES];
  for (;;) {
    const std::size_t want =
        std::min(ring.read_available(), sizeof block / sizeof *block) & ~std::size_t{1};
    if (want == 0) break;
    const std::size_t got = ring.pop(block, want) & ~std::size_t{1};
    history.push_block(block, got / 2);
    if (got < want) break;
  }
  const bool drained = ring.read_available() < 2;
  std::lock_guard guard(subscribers.lock);
  if (asleep.load() || subscribers.list.empty()) {
    subscribers.batch.clear();
    return drained;
  }
  const auto latency_us = controls.latency_us.load(std::memory_order_relaxed);
  auto& batch = subscribers.batch;
  const std::size_t at = batch.size();
  batch.resize(at + PCM_FRAME_BYTES);
  build_pcm_frame_into(batch.data() + at, history, now_ms, latency_us);
  const std::uint8_t* samples = batch.data() + at + 16;
  auto& last = subscribers.sent_samples;
  const bool same =
      last.size() == PCM_FRAME_BYTES - 16 && std::equal(last.begin(), last.end(), samples);
  if (!same) {
    last.assign(samples, samples + (PCM_FRAME_BYTES - 16));
    subscribers.same_since_ms = now_ms;
  }
  // A clock stepped back ends a still spell.
  const double still = now_ms - subscribers.same_since_ms;
  const double since_sent = now_ms - subscribers.sent_at_ms;
  const bool still_spell = same && still >= PCM_STILL_MS && still >= 0;
  if (still_spell && since_sent >= 0 && since_sent < PCM_QUIET_PERIOD_MS) {
    // Nothing new: what waits goes now.
    batch.resize(at);
    send_batch(subscribers);
    return drained;
  }
  if (still < 0) subscribers.same_since_ms = now_ms;
  subscribers.sent_at_ms = now_ms;
  bool any_batched = false, any_single = false;
  for (const auto& e : subscribers.list)
    (subscribers.batched(e.first) ? any_batched : any_single) = true;
  if (any_single) {
    const std::vector<std::uint8_t> frame(batch.begin() + static_cast<std::ptrdiff_t>(at),
                                          batch.end());
    subscribers.send_locked(frame, false);
  }
  if (!any_batched) {
    batch.clear();
    subscribers.send_now = false;
  } else if (still_spell || subscribers.send_now ||
             batch.size() >= pcm_batch_frames(latency_us) * PCM_FRAME_BYTES) {
    send_batch(subscribers);
  }
  return drained && same && subscribers.batch.empty();
}

void spawn_tap_thread(std::shared_ptr<OutputControls> controls, std::shared_ptr<TapRing> ring) {
  std::thread([controls = std::move(controls), ring = std::move(ring)] {
    name_this_thread("vd-tap");
    PcmHistory history;
    auto& bell = tap_doorbell();
    for (;;) {
      const auto seen = bell.count();
      if (!pcm_wanted(pcm_subscribers(), pcm_asleep())) {
        // Nobody takes frames: the callback fills the ring and then drops; what it held is stale
        // once somebody asks again, and the first frame starts from silence.
        bell.wait(seen);
        ring->consume_all([](float) {});
        history = PcmHistory{};
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      const bool settled =
          tap_pass(*ring, history, *controls, pcm_subscribers(), pcm_asleep(), system_ms());
      // Nothing more can come in while no stream calls the callback.
      if (settled && !controls->streaming.load()) bell.wait(seen);
    }
  }).detach();
}

}  // namespace vd::audio
