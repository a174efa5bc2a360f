/*
 * Names the calling thread, cutting longer names to the 15 bytes Linux allows.
 */
#include "audio/doorbell.h"

#include <pthread.h>

namespace vd::audio {

void name_this_thread(const char* name) {
  char shortened[16] = {};
  std::string(name).copy(shortened, sizeof shortened - 1);
  pthread_setname_np(pthread_self(), shortened);
}

}  // namespace vd::audio
