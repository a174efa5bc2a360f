// read_track_tags over arbitrary file contents, under the extensions the reader knows.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "playlist/tags.h"

namespace {

const char* const EXTENSIONS[] = {".mp3",  ".flac", ".ogg", ".opus", ".m4a", ".wav",
                                  ".aiff", ".aac",  ".ape", ".wv",   ".mpc", ".tta"};

std::string fuzz_dir() {
  // The folder is made once per process, on the first call, so later inputs reuse it and overwrite
  // the file of their extension; if mkdtemp fails, files go straight into /tmp.
  static std::string dir = [] {
    char pattern[] = "/tmp/fuzz-tags-XXXXXX";
    const char* made = mkdtemp(pattern);
    return std::string(made ? made : "/tmp");
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The index wraps at the table's 12 entries, so a first byte of 13 picks ".flac"; a one-byte
  // input gives an empty file.
  const char* ext = EXTENSIONS[data[0] % (sizeof(EXTENSIONS) / sizeof(EXTENSIONS[0]))];
  std::string path = fuzz_dir() + "/in" + ext;
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
  }
  auto tags = vd::playlist::read_track_tags(path, true);
  if (tags.title.empty()) __builtin_trap();  // the name always gives "in"
  return 0;
}
