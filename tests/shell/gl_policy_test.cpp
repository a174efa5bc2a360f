#include "shell/gl_policy.h"

#include <gtest/gtest.h>

namespace vd::shell {
namespace {

TEST(GlPolicy, OnlyTheVisualizerCompositesUnderSoftwareGl) {
  struct Case {
    const char* label;
    const char* renderer;
    bool without;
  } cases[] = {
      {"main", "llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"playlist", "softpipe", true},
      {"library", "Mesa X11 swrast", true},
      {"eq", "", true},  // no GL at all
      {"visualizer", "llvmpipe (LLVM 15.0.6, 256 bits)", false},
      {"main", "AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"durav", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(paints_without_compositing(c.label, c.renderer), c.without)
        << c.label << " on " << c.renderer;
}

}  // namespace
}  // namespace vd::shell
