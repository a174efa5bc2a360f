// eqf_read over arbitrary bytes; whatever it reads must write and read back to the same count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "audio/eqf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto presets = vd::audio::eqf_read(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!presets.ok()) return 0;
  auto again = vd::audio::eqf_read(vd::audio::eqf_write(*presets));
  if (!again.ok() || again->size() != presets->size()) std::abort();
  return 0;
}
