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

std::array<std::uint8_t, PCM_HISTORY_FRAMES> pcm_to_bytes(const PcmHistory& history, int channel) {
  std::array<std::uint8_t, PCM_HISTORY_FRAMES> out{};
  for (std::size_t i = 0; i < PCM_HISTORY_FRAMES; ++i)
    out[i] = pcm_sample_byte(history.at(i)[channel & 1]);
  return out;
}

namespace {
void put_le_double(std::uint8_t* at, double value) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) at[i] = static_cast<std::uint8_t>(bits >> (8 * i));
}
}  // namespace

std::vector<std::uint8_t> build_pcm_frame(const PcmHistory& history, double sent_at_ms,
                                          std::uint64_t latency_us) {
  std::vector<std::uint8_t> frame(PCM_FRAME_BYTES);
  const double latency_ms = static_cast<double>(latency_us) / 1000.0;
  put_le_double(frame.data(), std::min(latency_ms, PCM_LATENCY_CAP_MS) + sent_at_ms);
  put_le_double(frame.data() + 8, sent_at_ms);
  const auto left = pcm_to_bytes(history, 0);
  const auto right = pcm_to_bytes(history, 1);
  std::copy(left.begin(), left.end(), frame.begin() + 16);
  std::copy(right.begin(), right.end(), frame.begin() + 16 + PCM_HISTORY_FRAMES);
  return frame;
}

void PcmSubscribers::subscribe(const std::string& label,
                               std::shared_ptr<shell::ByteChannel> channel) {
  std::lock_guard guard(lock);
  std::erase_if(list, [&](const auto& e) { return e.first == label; });
  list.emplace_back(label, std::move(channel));
}

void PcmSubscribers::remove(const std::string& label) {
  std::lock_guard guard(lock);
  std::erase_if(list, [&](const auto& e) { return e.first == label; });
}

void PcmSubscribers::send_locked(const std::vector<std::uint8_t>& frame) {
  std::erase_if(list, [&](const auto& e) { return !e.second || !e.second->send(frame); });
}

PcmSubscribers& pcm_subscribers() {
  static PcmSubscribers subscribers;
  return subscribers;
}

std::atomic<bool>& pcm_asleep() {
  static std::atomic<bool> asleep{false};
  return asleep;
}

double system_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
  if (ns < 0) return 0.0;
  return static_cast<double>(ns / 1'000'000'000) * 1000.0 +
         static_cast<double>(ns % 1'000'000'000) / 1e6;
}

void tap_pass(TapRing& ring, PcmHistory& history, const OutputControls& controls,
              PcmSubscribers& subscribers, const std::atomic<bool>& asleep, double now_ms) {
  float pair[2];
  while (ring.read_available() >= 2 && ring.pop(pair, 2) == 2) history.push(pair[0], pair[1]);
  std::lock_guard guard(subscribers.lock);
  if (asleep.load() || subscribers.list.empty()) return;
  subscribers.send_locked(
      build_pcm_frame(history, now_ms, controls.latency_us.load(std::memory_order_relaxed)));
}

void spawn_tap_thread(std::shared_ptr<OutputControls> controls, std::shared_ptr<TapRing> ring) {
  std::thread([controls = std::move(controls), ring = std::move(ring)] {
    PcmHistory history;
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      tap_pass(*ring, history, *controls, pcm_subscribers(), pcm_asleep(), system_ms());
    }
  }).detach();
}

}  // namespace vd::audio
