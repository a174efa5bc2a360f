/*
 * Stands in for a sound device without any thread of its own. start_stream stores the callbacks in
 * a stream that the caller owns, and keeps a plain pointer to it in live. pump and report then
 * call those callbacks on the test's thread, and do nothing once the stream is destroyed.
 */
#pragma once
// An output layer for tests: the device is whatever the test says, and the test drives the
// data callback by hand.

#include <mutex>
#include <optional>
#include <vector>

#include "audio/backend.h"

namespace vd::test {

class FakeBackend final : public audio::AudioBackend {
public:
  struct Stream final : audio::AudioStream {
    explicit Stream(FakeBackend* owner) : owner(owner) {}
    ~Stream() override {
      std::lock_guard guard(owner->lock);
      // A newer stream may have taken over live before this one is destroyed; it must not be
      // cleared then.
      if (owner->live == this) owner->live = nullptr;
    }
    void pause() override { paused = true; }
    void resume() override { paused = false; }
    FakeBackend* owner;
    audio::DataCallback data;
    audio::ErrorCallback error;
    audio::DeviceInfo device;
    bool paused = false;
  };

  Result<audio::DeviceInfo> default_device() override {
    std::lock_guard guard(lock);
    if (!device) return fail("no sound output device");
    return *device;
  }

  Result<std::unique_ptr<audio::AudioStream>> start_stream(const audio::DeviceInfo& dev,
                                                           audio::DataCallback data,
                                                           audio::ErrorCallback error) override {
    std::lock_guard guard(lock);
    // Failed attempts count too.
    ++starts;
    if (start_error) return fail(*start_error);
    auto stream = std::make_unique<Stream>(this);
    stream->data = std::move(data);
    stream->error = std::move(error);
    stream->device = dev;
    live = stream.get();
    return std::unique_ptr<audio::AudioStream>(std::move(stream));
  }

  // Runs one device buffer of `frames` frames through the live stream; empty when none.
  std::vector<float> pump(std::size_t frames, audio::BufferTiming timing = {}) {
    // The lock is held during the data callback, so the callback must not call back into the
    // backend.
    std::lock_guard guard(lock);
    if (!live) return {};
    // Prefilled with 7, so samples the callback leaves unwritten stand out from silence.
    std::vector<float> buffer(frames * live->device.channels, 7.0f);
    live->data(buffer, timing);
    return buffer;
  }

  void report(audio::StreamError error) {
    audio::ErrorCallback cb;
    {
      std::lock_guard guard(lock);
      if (!live) return;
      // Copied so that it runs after the lock is released and may use the backend itself.
      cb = live->error;
    }
    cb(error);
  }

  // A running stream keeps the device it was started with.
  void set_device(std::optional<audio::DeviceInfo> d) {
    std::lock_guard guard(lock);
    device = std::move(d);
  }

  std::mutex lock;
  std::optional<audio::DeviceInfo> device = audio::DeviceInfo{"Fake device", 2, 44100, "f32"};
  std::optional<std::string> start_error;
  Stream* live = nullptr;
  int starts = 0;
};

}  // namespace vd::test
