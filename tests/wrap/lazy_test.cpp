#include "wrap/lazy.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cstdlib>
#include <cstring>

#include "wrap/ffmpeg.h"
#include "wrap/sdl.h"

namespace vd::wrap {
namespace {

TEST(LibraryHandle, NamesTheLibraryOrFunctionThatIsMissing) {
  LibraryHandle absent("libvd-absent.so.7");
  EXPECT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error().starts_with("could not load libvd-absent.so.7: ")) << absent.error();
  void (*never)() = nullptr;
  EXPECT_FALSE(absent.resolve("strlen", never));
  EXPECT_EQ(never, nullptr);

  LibraryHandle libc("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(libc.resolve("strlen", length));
  EXPECT_EQ(length("seven.."), 7u);
  EXPECT_FALSE(libc.resolve("vd_no_such_function", length));
  EXPECT_EQ(libc.error(), "could not load libc.so.6: it has no vd_no_such_function");
  EXPECT_FALSE(libc.ok());
}

TEST(LibraryHandle, OpenLibraryReportsTheFirstFailure) {
  EXPECT_EQ(open_library("libc.so.6",
                         [](LibraryHandle& lib) {
                           void (*f)() = nullptr;
                           return lib.resolve("strlen", f) && lib.resolve("memcpy", f);
                         }),
            "");
  EXPECT_EQ(open_library("libc.so.6",
                         [](LibraryHandle& lib) {
                           void (*f)() = nullptr;
                           return lib.resolve("vd_first_missing", f) &&
                                  lib.resolve("vd_second_missing", f);
                         }),
            "could not load libc.so.6: it has no vd_first_missing");
}

// The forwarders reach the real libraries: FFmpeg's own texts, SDL's dummy driver.
TEST(LazyLibraries, ForwardToFfmpegAndSdl) {
  ASSERT_TRUE(ffmpeg_loaded()) << ffmpeg_loaded().error();
  EXPECT_EQ(ffmpeg::error_text(AVERROR_EOF), "End of file");
  EXPECT_EQ(ffmpeg::error_text(AVERROR_DECODER_NOT_FOUND), "Decoder not found");
  ASSERT_TRUE(sdl_loaded()) << sdl_loaded().error();
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  auto audio = SdlAudioSystem::acquire();
  ASSERT_TRUE(audio) << audio.error();
  auto device = SdlAudioDevice::open(2, 48000, [](float* samples, int count) {
    for (int i = 0; i < count; ++i) samples[i] = 0;
  });
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device.value()->channels(), 2);
}

}  // namespace
}  // namespace vd::wrap
