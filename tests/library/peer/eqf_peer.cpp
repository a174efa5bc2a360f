// A second program's reader and writer of equalizer library files (Audacious's libaudcore), for
// the round-trip tests:
//   eqf_peer write <out.eqf>         writes one preset of its own
//   eqf_peer copy <in.eqf> <prefix>  reads every preset and writes each to <prefix><index>.eqf
// Exits with 0 on success.

#include <libaudcore/equalizer.h>
#include <libaudcore/index.h>
#include <libaudcore/objects.h>
#include <libaudcore/vfs.h>

#include <cstring>
#include <string>

// The library keeps a few allocations for the life of the process.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }

namespace {

std::string file_uri(const char* path) { return std::string("file://") + path; }

bool write_one(const EqualizerPreset& preset, const std::string& path) {
  VFSFile out(file_uri(path.c_str()).c_str(), "w");
  return out && aud_export_winamp_preset(preset, out) && out.fflush() == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "write") == 0) {
    EqualizerPreset p{String("Peer preset"), 6.0f, {-12, -9, -6, -3, 0, 1.5f, 3, 6, 9, 12}};
    return write_one(p, argv[2]) ? 0 : 1;
  }
  if (argc == 4 && std::strcmp(argv[1], "copy") == 0) {
    VFSFile in(file_uri(argv[2]).c_str(), "r");
    if (!in) return 1;
    auto presets = aud_import_winamp_presets(in);
    if (presets.len() == 0) return 1;
    for (int i = 0; i < presets.len(); ++i) {
      if (!write_one(presets[i], argv[3] + std::to_string(i) + ".eqf")) return 1;
    }
    return 0;
  }
  return 2;
}
