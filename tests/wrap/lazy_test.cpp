/*
 * Covers loading shared libraries at run time, first with LibraryHandle and open_library on libc
 * and on a missing name, then through the real FFmpeg, SDL and libcurl. A handle opens a library,
 * resolves functions into typed pointers and keeps the text of a failure; the wrappers call
 * through such pointers. The later tests need those three libraries installed, and each asserts
 * that its library loaded before using it.
 */
#include "wrap/lazy.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/error.h>
}

#include <cstdlib>
#include <cstring>

#include "wrap/curl.h"
#include "wrap/curl_lazy.h"
#include "wrap/ffmpeg.h"
#include "wrap/sdl.h"

namespace vd::wrap {
namespace {

TEST(LibraryHandle, NamesTheLibraryOrFunctionThatIsMissing) {
  LibraryHandle absent("libvd-absent.so.7");
  EXPECT_FALSE(absent.ok());
  EXPECT_TRUE(absent.error().starts_with("could not load libvd-absent.so.7: ")) << absent.error();
  void (*never)() = nullptr;
  // Resolving on a handle that didn't open fails and leaves the pointer null, even for a name
  // other libraries do have.
  EXPECT_FALSE(absent.resolve("strlen", never));
  EXPECT_EQ(never, nullptr);

  LibraryHandle libc("libc.so.6");
  ASSERT_TRUE(libc.ok()) << libc.error();
  decltype(&std::strlen) length = nullptr;
  ASSERT_TRUE(libc.resolve("strlen", length));
  EXPECT_EQ(length("seven.."), 7u);
  // One missing function spoils the whole handle: ok() was true above and is false from here on,
  // so a library counts as loaded only if every lookup worked.
  EXPECT_FALSE(libc.resolve("vd_no_such_function", length));
  EXPECT_EQ(libc.error(), "could not load libc.so.6: it has no vd_no_such_function");
  EXPECT_FALSE(libc.ok());
}

TEST(LibraryHandle, OpenLibraryReportsTheFirstFailure) {
  EXPECT_EQ(open_library("libc.so.6",
                         [](LibraryHandle& lib) {
                           // One pointer serves for both lookups because just their success
                           // matters; it is never called.
                           void (*f)() = nullptr;
                           return lib.resolve("strlen", f) && lib.resolve("memcpy", f);
                         }),
            "");
  EXPECT_EQ(open_library("libc.so.6",
                         [](LibraryHandle& lib) {
                           void (*f)() = nullptr;
                           // The && stops at the first missing name, so the second is not looked
                           // up and the error names the first.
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
  // SDL reads SDL_AUDIODRIVER when audio starts, so it is set before this call. The dummy driver
  // needs no sound card, and the 0 passed to setenv keeps a driver already chosen outside.
  auto audio = SdlAudioSystem::acquire();
  ASSERT_TRUE(audio) << audio.error();
  // The callback fills the whole buffer with zeros, which is silence for float samples.
  auto device = SdlAudioDevice::open(2, 48000, [](float* samples, int count) {
    for (int i = 0; i < count; ++i) samples[i] = 0;
  });
  ASSERT_TRUE(device) << device.error();
  EXPECT_EQ(device.value()->channels(), 2);
}

// Has the signature of a libcurl write callback. Returning the full size * n tells libcurl that
// all the data was taken.
size_t discard(char*, size_t size, size_t n, void*) { return size * n; }

// curl's variadic functions are reached only with a value of the option's own class.
TEST(LazyLibraries, CurlTakesEachValueOnlyForItsOptionClass) {
  ASSERT_TRUE(curl_loaded()) << curl_loaded().error();
  auto url = parse_url("HTTP://Example.ORG:8080/a/../b?q=1");
  ASSERT_TRUE(url) << url.error();
  // The scheme is lowercased and "/a/.." is folded away, while the host keeps its case and the
  // port and query stay.
  EXPECT_EQ(url->normalized, "http://Example.ORG:8080/b?q=1");

  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  ASSERT_TRUE(easy);
  CURL* h = easy.get();
  // Typed as const void* so that the calls below pass a plain pointer, whatever the option
  // expects.
  const void* text = "http://127.0.0.1:9/x";
  constexpr CURLcode OK = CURLE_OK, WRONG = CURLE_BAD_FUNCTION_ARGUMENT;
  // The calls run in order while the array is filled, all on one handle. The refused ones must
  // change nothing: the URL set by the second case is read back below, after a later case tried to
  // set it to a long.
  struct Case {
    const char* what;
    CURLcode got;
    CURLcode want;
  } cases[] = {
      {"long for a long", curl_lazy::setopt(h, CURLOPT_NOSIGNAL, 1L), OK},
      {"pointer for a string", curl_lazy::setopt(h, CURLOPT_URL, text), OK},
      {"callback for a callback", curl_lazy::setopt(h, CURLOPT_WRITEFUNCTION, discard), OK},
      {"pointer for a long", curl_lazy::setopt(h, CURLOPT_NOSIGNAL, text), WRONG},
      {"long for a string", curl_lazy::setopt(h, CURLOPT_URL, 1L), WRONG},
      {"long for an offset", curl_lazy::setopt(h, CURLOPT_MAXFILESIZE_LARGE, 1L), WRONG},
      {"callback for a pointer", curl_lazy::setopt(h, CURLOPT_WRITEDATA, discard), WRONG},
      {"pointer for a callback", curl_lazy::setopt(h, CURLOPT_WRITEFUNCTION, text), WRONG},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;

  char* address = nullptr;
  // Starts at -1 so that the 0 checked below shows the call wrote it. Nothing has been
  // transferred, so there is no response code.
  long code = -1;
  EXPECT_EQ(curl_lazy::getinfo(h, CURLINFO_EFFECTIVE_URL, &address), OK);
  EXPECT_STREQ(address, "http://127.0.0.1:9/x");
  EXPECT_EQ(curl_lazy::getinfo(h, CURLINFO_RESPONSE_CODE, &code), OK);
  EXPECT_EQ(code, 0);
  // Each output pointer is of the other's type, and is refused before libcurl could write through
  // it.
  EXPECT_EQ(curl_lazy::getinfo(h, CURLINFO_EFFECTIVE_URL, &code), WRONG);
  EXPECT_EQ(curl_lazy::getinfo(h, CURLINFO_RESPONSE_CODE, &address), WRONG);
}

}  // namespace
}  // namespace vd::wrap
