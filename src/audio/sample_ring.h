#pragma once
// Lock-free single-producer single-consumer rings of the output path.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <boost/lockfree/spsc_queue.hpp>

namespace vd::audio {

// Interleaved stereo float samples; one writer (a player thread), one reader (the output
// callback). The ring knows whether its writing end still exists.
class SampleRing {
public:
  explicit SampleRing(std::size_t capacity) : queue_(capacity) {}

  // Consumer side (output callback).
  std::size_t available() const { return queue_.read_available(); }
  bool pop_pair(float& left, float& right) {
    if (queue_.read_available() < 2) return false;
    queue_.pop(left);
    queue_.pop(right);
    return true;
  }
  std::size_t pop(float* out, std::size_t count) { return queue_.pop(out, count); }
  bool writer_alive() const { return writer_alive_.load(std::memory_order_acquire); }

  // Producer side (player thread).
  std::size_t free_space() const { return queue_.write_available(); }
  std::size_t push(std::span<const float> samples) {
    return queue_.push(samples.data(), samples.size());
  }
  void mark_writer_gone() { writer_alive_.store(false, std::memory_order_release); }

private:
  boost::lockfree::spsc_queue<float> queue_;
  std::atomic<bool> writer_alive_{true};
};

// The reading end handed to the output. Freed on the engine thread through the retired ring.
using SampleSource = std::shared_ptr<SampleRing>;

// The writing end: marks the ring as writer-less when destroyed. Counts pushed frames.
class SampleWriter {
public:
  SampleWriter() = default;
  explicit SampleWriter(std::shared_ptr<SampleRing> ring) : ring_(std::move(ring)) {}
  SampleWriter(SampleWriter&& other) noexcept = default;
  SampleWriter& operator=(SampleWriter&& other) noexcept {
    if (this != &other) {
      release();
      ring_ = std::move(other.ring_);
      frames_ = other.frames_;
    }
    return *this;
  }
  ~SampleWriter() { release(); }

  std::size_t free_space() const { return ring_ ? ring_->free_space() : 0; }
  // Pushes whole frames only; returns the samples taken.
  std::size_t push(std::span<const float> samples) {
    if (!ring_) return 0;
    std::size_t n = std::min(samples.size(), ring_->free_space()) & ~std::size_t{1};
    n = ring_->push(samples.first(n));
    frames_ += n / 2;
    return n;
  }
  std::uint64_t frames_pushed() const { return frames_; }
  explicit operator bool() const { return ring_ != nullptr; }
  void release() {
    if (ring_) ring_->mark_writer_gone();
    ring_.reset();
  }

private:
  std::shared_ptr<SampleRing> ring_;
  std::uint64_t frames_ = 0;
};

// A ring of `capacity` samples: its writing and reading ends.
inline std::pair<SampleWriter, SampleSource> make_sample_ring(std::size_t capacity) {
  auto ring = std::make_shared<SampleRing>(capacity);
  return {SampleWriter(ring), ring};
}

// Fixed slots of movable values for the source and retired rings (64 each). push/pop never
// allocate; a moved shared_ptr costs no reference-count change.
template <class T, std::size_t N>
class SlotRing {
public:
  bool push(T&& value) {
    auto head = head_.load(std::memory_order_relaxed);
    auto next = (head + 1) % (N + 1);
    if (next == tail_.load(std::memory_order_acquire)) return false;
    slots_[head] = std::move(value);
    head_.store(next, std::memory_order_release);
    return true;
  }
  bool pop(T& out) {
    auto tail = tail_.load(std::memory_order_relaxed);
    if (tail == head_.load(std::memory_order_acquire)) return false;
    out = std::move(slots_[tail]);
    tail_.store((tail + 1) % (N + 1), std::memory_order_release);
    return true;
  }

private:
  std::array<T, N + 1> slots_{};
  std::atomic<std::size_t> head_{0};
  std::atomic<std::size_t> tail_{0};
};

// Tap ring: 96,000 float samples of equalized stereo frames, output callback to tap thread.
inline constexpr std::size_t TAP_RING_SAMPLES = 96000;
using TapRing = boost::lockfree::spsc_queue<float>;
inline std::shared_ptr<TapRing> make_tap_ring() {
  return std::make_shared<TapRing>(TAP_RING_SAMPLES);
}

}  // namespace vd::audio
