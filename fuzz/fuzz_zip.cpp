// Capped zip reading: open arbitrary bytes and read every entry under small caps.
#include <cstddef>
#include <cstdint>
#include <string>

#include "wrap/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto archive = vd::zip::Archive::open(std::string(reinterpret_cast<const char*>(data), size),
                                        vd::zip::Caps{64, 1 << 20, 4 << 20});
  if (!archive) return 0;
  for (std::size_t i = 0; i < archive->size(); ++i) {
    (void)archive->entry(i);
    auto read = archive->read(i);
    if (read && read->size() > (1u << 20)) __builtin_trap();
  }
  return 0;
}
