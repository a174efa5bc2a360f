/*
 * Checks that software GL renderers, or an empty renderer name, make windows paint without
 * compositing.
 */
#include "shell/gl_policy.h"

#include <gtest/gtest.h>

namespace vd::shell {
namespace {

TEST(GlPolicy, WindowsPaintWithoutCompositingOnlyUnderSoftwareGl) {
  struct Case {
    const char* renderer;
    bool without;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa X11 swrast", true},
      {"", true},  // no GL at all
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
  };
  // The Radeon name also contains "LLVM 15.0.6", so that word alone must not count as software.
  for (const auto& c : cases)
    EXPECT_EQ(paints_without_compositing(c.renderer), c.without) << c.renderer;
}

}  // namespace
}  // namespace vd::shell
