// SDL is opened on first use: the functions we call are defined here with the header's
// signatures and forward to the library's, resolved together once. When it cannot be opened,
// every call fails as SDL's own would and SDL_GetError gives the reason.

// SDL's headers mark its functions for export; ours stay inside the program.
#define DECLSPEC __attribute__((visibility("hidden")))
#include <SDL2/SDL.h>

#include <string>

#include "wrap/lazy.h"

namespace {

// clang-format off
#define VD_SDL(X) \
  X(SDL_CloseAudioDevice) \
  X(SDL_GetDefaultAudioInfo) \
  X(SDL_GetError) \
  X(SDL_GetNumAudioDevices) \
  X(SDL_InitSubSystem) \
  X(SDL_OpenAudioDevice) \
  X(SDL_PauseAudioDevice) \
  X(SDL_PeepEvents) \
  X(SDL_PumpEvents) \
  X(SDL_QuitSubSystem) \
  X(SDL_SetHint) \
  X(SDL_free)
// clang-format on

struct Table {
  VD_SDL(VD_LAZY_SLOT)
};

#define VD_STRING(x) #x
#define VD_SONAME(major) "libSDL2-" VD_STRING(major) ".0.so.0"

const vd::wrap::LazyTable<Table>& loaded() {
  return vd::wrap::lazy_table<Table>([](Table& t) {
    return vd::wrap::open_library(VD_SONAME(SDL_MAJOR_VERSION), [&](vd::wrap::LibraryHandle& lib) {
      bool ok = true;
      VD_SDL(VD_LAZY_RESOLVE)
      return ok;
    });
  });
}

const Table* table() { return loaded().get(); }

}  // namespace

namespace vd::wrap {
Status sdl_loaded() { return loaded().status(); }
}  // namespace vd::wrap

VD_LAZY_FORWARD(void, SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev), void())
VD_LAZY_FORWARD(int, SDL_GetDefaultAudioInfo, (char** name, SDL_AudioSpec* spec, int iscapture),
                (name, spec, iscapture), -1)
VD_LAZY_FORWARD(const char*, SDL_GetError, (void), (), loaded().error.c_str())
VD_LAZY_FORWARD(int, SDL_GetNumAudioDevices, (int iscapture), (iscapture), -1)
VD_LAZY_FORWARD(int, SDL_InitSubSystem, (Uint32 flags), (flags), -1)
VD_LAZY_FORWARD(SDL_AudioDeviceID, SDL_OpenAudioDevice,
                (const char* device, int iscapture, const SDL_AudioSpec* desired,
                 SDL_AudioSpec* obtained, int allowed_changes),
                (device, iscapture, desired, obtained, allowed_changes), 0)
VD_LAZY_FORWARD(void, SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on),
                void())
VD_LAZY_FORWARD(int, SDL_PeepEvents,
                (SDL_Event * events, int numevents, SDL_eventaction action, Uint32 minType,
                 Uint32 maxType),
                (events, numevents, action, minType, maxType), -1)
VD_LAZY_FORWARD(void, SDL_PumpEvents, (void), (), void())
VD_LAZY_FORWARD(void, SDL_QuitSubSystem, (Uint32 flags), (flags), void())
VD_LAZY_FORWARD(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value),
                SDL_FALSE)
VD_LAZY_FORWARD(void, SDL_free, (void* mem), (mem), void())
