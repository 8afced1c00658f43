/*
 * Unit tests for the two pure checks behind the renderer choice; each walks a table of inputs and,
 * on failure, prints the input that gave the wrong answer.
 */
#include "core/app/host/scene_renderer.h"

#include <gtest/gtest.h>

namespace tandor::host {
namespace {

// Shows the match is per whole flag: tabs and repeated spaces separate flags, and longer switches
// sharing the "--disable-gpu" prefix do not count.
TEST(SceneRenderer, ReadsTheWebEnginesGpuSwitchFromItsFlags) {
  const struct {
    const char* flags;
    bool off;
  } cases[] = {
      {"", false},
      {"--disable-gpu", true},
      {"--no-sandbox   --disable-gpu-compositing", true},
      {"--lang=vi\t--disable-gpu --remote-debugging-port=9222", true},
      // Other switches that merely start the same way leave the graphics card in use.
      {"--disable-gpu-driver-bug-workarounds", false},
      {"--disable-gpu-shader-disk-cache --enable-gpu-rasterization", false},
      {"--ignore-gpu-blocklist", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gpu_turned_off(QString::fromUtf8(c.flags)), c.off) << c.flags;
}

// Matching is a case-insensitive substring search: "SWRAST" matches, while renderers naming LLVM
// without llvmpipe (the Radeon and SVGA3D strings) stay hardware.
TEST(SceneRenderer, KnowsTheSoftwareRasterizersFromGraphicsCards) {
  const struct {
    const char* renderer;
    bool software;
  } cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Mesa OffScreen / softpipe", true},
      {"Software Rasterizer", true},
      {"Google SwiftShader", true},
      {"SWRAST", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce GTX 1650/PCIe/SSE2", false},
      {"AMD Radeon RX 6600 (navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-13-amd64)", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_software_rasterizer(QString::fromUtf8(c.renderer)), c.software) << c.renderer;
  }
}

}  // namespace
}  // namespace tandor::host
