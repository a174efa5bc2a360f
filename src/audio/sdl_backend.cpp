// The SDL2 output: the default device, 32-bit float frames, device loss from SDL's events.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "audio/backend.h"
#include "audio/doorbell.h"
#include "wrap/sdl.h"

namespace vd::audio {

namespace {

constexpr const char* FALLBACK_NAME = "System audio output device";
constexpr std::uint32_t FALLBACK_RATE = 44100;
constexpr std::uint16_t FALLBACK_CHANNELS = 2;
constexpr auto LOSS_POLL = std::chrono::milliseconds(250);

std::int64_t now_us() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

class SdlStream final : public AudioStream {
public:
  SdlStream(std::shared_ptr<wrap::SdlAudioSystem> system, ErrorCallback error)
      : system_(std::move(system)), error_(std::move(error)) {}

  ~SdlStream() override {
    {
      std::lock_guard guard(lock_);
      stop_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    device_.reset();
  }

  void start(std::unique_ptr<wrap::SdlAudioDevice> device) {
    device_ = std::move(device);
    watcher_ = std::thread([this] {
      name_this_thread("vd-losswatch");
      watch();
    });
  }

  void pause() override { device_->pause(true); }
  void resume() override { device_->pause(false); }

private:
  void watch() {
    std::unique_lock guard(lock_);
    while (!stop_) {
      wake_.wait_for(guard, LOSS_POLL);
      if (stop_) break;
      if (wrap::sdl_output_removed(device_->id())) {
        error_(StreamError{"device not available", StreamErrorKind::device_not_available});
        return;
      }
    }
  }

  std::shared_ptr<wrap::SdlAudioSystem> system_;
  ErrorCallback error_;
  std::unique_ptr<wrap::SdlAudioDevice> device_;
  std::mutex lock_;
  std::condition_variable wake_;
  bool stop_ = false;
  std::thread watcher_;
};

// Keeps SDL's audio started between streams, so that opening again after a quiet spell is
// quick; after a failure it lets go, so that the next try starts SDL's audio afresh and finds a
// sound server or device that came up since.
class SdlBackend final : public AudioBackend {
public:
  Result<DeviceInfo> default_device() override {
    auto system = wrap::SdlAudioSystem::acquire();
    if (!system) return std::move(system).take_error();
    // SDL answers a default device's spec even when there is none (or "not supported" when
    // the driver cannot say): the device list tells.
    if (wrap::sdl_output_device_count() == 0) {
      system_.reset();
      return fail("no sound output device");
    }
    system_ = *system;
    DeviceInfo info{FALLBACK_NAME, FALLBACK_CHANNELS, FALLBACK_RATE, "f32"};
    auto device = wrap::sdl_default_output();
    if (device) {
      if (!device->name.empty()) info.name = device->name;
      if (device->channels > 0) info.channels = static_cast<std::uint16_t>(device->channels);
      if (device->rate > 0) info.rate = static_cast<std::uint32_t>(device->rate);
    }
    return info;
  }

  Result<std::unique_ptr<AudioStream>> start_stream(const DeviceInfo& device, DataCallback data,
                                                    ErrorCallback error) override {
    auto system = wrap::SdlAudioSystem::acquire();
    if (!system) return std::move(system).take_error();
    auto stream = std::make_unique<SdlStream>(*system, std::move(error));
    const double rate = device.rate;
    auto opened = wrap::SdlAudioDevice::open(
        device.channels, static_cast<int>(device.rate),
        [data = std::move(data), rate, channels = device.channels](float* samples, int count) {
          const std::int64_t call = now_us();
          // The buffer plays once the one before it has drained: about its own length.
          const auto frames = count / std::max<int>(channels, 1);
          const auto ahead = static_cast<std::int64_t>(frames * 1e6 / rate);
          data(std::span<float>(samples, static_cast<std::size_t>(count)),
               BufferTiming{call, call + ahead});
        });
    if (!opened) {
      system_.reset();
      return std::move(opened).take_error();
    }
    stream->start(std::move(*opened));
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

private:
  std::shared_ptr<wrap::SdlAudioSystem> system_;
};

}  // namespace

std::unique_ptr<AudioBackend> make_sdl_backend() { return std::make_unique<SdlBackend>(); }

}  // namespace vd::audio
