/*
 * Wraps SDL's audio calls so that they run one at a time under a single process-wide lock. An
 * SdlAudioSystem should be held while devices are open, since it keeps the subsystem running. An
 * SdlAudioDevice connects SDL's C callback to a std::function, which SDL calls on its own audio
 * thread without this lock.
 */
#include "wrap/sdl.h"

#include <mutex>

namespace vd::wrap {

namespace {
std::mutex& sdl_lock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

std::string sdl_error_text(const std::string& what) {
  const char* e = SDL_GetError();
  return what + ": " + (e && *e ? e : "unknown SDL error");
}

Result<std::shared_ptr<SdlAudioSystem>> SdlAudioSystem::acquire() {
  std::lock_guard guard(sdl_lock());
  // SDL's own handlers would turn SIGTERM and SIGINT into an event nobody reads; the shell
  // handles them.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  if (SDL_InitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS) != 0)
    return fail(sdl_error_text("could not start the audio system"));
  // SDL counts initialisations, so several of these objects can coexist. Creating one only after
  // success keeps each destructor's quit paired with one init.
  return std::shared_ptr<SdlAudioSystem>(new SdlAudioSystem());
}

SdlAudioSystem::~SdlAudioSystem() {
  std::lock_guard guard(sdl_lock());
  SDL_QuitSubSystem(SDL_INIT_AUDIO | SDL_INIT_EVENTS);
}

Result<SdlDefaultDevice> sdl_default_output() {
  std::lock_guard guard(sdl_lock());
  char* name = nullptr;
  SDL_AudioSpec spec{};
  if (SDL_GetDefaultAudioInfo(&name, &spec, 0) != 0)
    return fail(sdl_error_text("no default output device"));
  SdlDefaultDevice device;
  // SDL allocates the name for the caller to free, and it may be null; it is copied first.
  if (name) device.name = name;
  SDL_free(name);
  device.channels = spec.channels;
  device.rate = spec.freq;
  return device;
}

int sdl_output_device_count() {
  std::lock_guard guard(sdl_lock());
  return SDL_GetNumAudioDevices(0);
}

Result<std::unique_ptr<SdlAudioDevice>> SdlAudioDevice::open(int channels, int rate, Fill fill) {
  // The object lives on the heap, so the address given to SDL as userdata stays valid when the
  // unique_ptr moves. fill_ is set before opening because the callback relies on it.
  std::unique_ptr<SdlAudioDevice> device(new SdlAudioDevice());
  device->fill_ = std::move(fill);
  SDL_AudioSpec want{};
  want.freq = rate;
  want.format = AUDIO_F32SYS;
  want.channels = static_cast<Uint8>(channels);
  want.samples = 1024;
  want.callback = &SdlAudioDevice::trampoline;
  want.userdata = device.get();
  SDL_AudioSpec have{};
  std::lock_guard guard(sdl_lock());
  // No allowed changes: SDL converts to the sound server's format itself.
  device->id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  // With id_ still 0 the destructor returns before it touches the lock held here.
  if (device->id_ == 0) return fail(sdl_error_text("could not open the output stream"));
  device->channels_ = have.channels;
  device->rate_ = have.freq;
  device->frames_ = have.samples;
  // SDL opens devices paused; this starts the callbacks.
  SDL_PauseAudioDevice(device->id_, 0);
  return device;
}

SdlAudioDevice::~SdlAudioDevice() {
  if (id_ == 0) return;
  std::lock_guard guard(sdl_lock());
  // Closing waits for a running callback, and fill_ is destroyed only afterwards. Since the lock
  // is held meanwhile, `fill` must not call functions here that take it, or both would wait
  // forever.
  SDL_CloseAudioDevice(id_);
}

void SdlAudioDevice::pause(bool on) {
  std::lock_guard guard(sdl_lock());
  SDL_PauseAudioDevice(id_, on ? 1 : 0);
}

void SDLCALL SdlAudioDevice::trampoline(void* user, Uint8* stream, int len) {
  auto* self = static_cast<SdlAudioDevice*>(user);
  // The length arrives in bytes and `fill` gets samples, not frames: 1024 stereo frames are 8192
  // bytes, or 2048 samples.
  self->fill_(reinterpret_cast<float*>(stream), len / static_cast<int>(sizeof(float)));
}

bool sdl_output_removed(SDL_AudioDeviceID id) {
  std::lock_guard guard(sdl_lock());
  SDL_PumpEvents();
  SDL_Event events[16];
  bool removed = false;
  int n = 0;
  // Takes removal events off the queue in batches of 16 until none are left, leaving other event
  // types in place. A removal is therefore reported by one call only.
  while ((n = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_AUDIODEVICEREMOVED,
                             SDL_AUDIODEVICEREMOVED)) > 0) {
    for (int i = 0; i < n; ++i) {
      if (!events[i].adevice.iscapture && events[i].adevice.which == id) removed = true;
    }
  }
  return removed;
}

}  // namespace vd::wrap
