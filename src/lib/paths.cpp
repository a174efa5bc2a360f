/*
 * Finds the user's data folder and the program's resource folder from the environment, the
 * location of the executable and a path fixed at build time.
 */
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "lib/setup.h"

namespace vd::lib {

namespace fs = std::filesystem;

Result<std::string> find_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative XDG_DATA_HOME is ignored and HOME is tried instead.
  if (xdg && xdg[0] == '/') return std::string(xdg) + "/dOrv";
  const char* home = std::getenv("HOME");
  if (home && home[0]) return std::string(home) + "/.local/share/dOrv";
  return fail(UNKNOWN_PATH);
}

std::string find_resource_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    // Two levels up from the executable: /usr/bin/app leads to /usr/share/varno-durav.
    fs::path installed = exe.parent_path().parent_path() / "share" / "varno-durav";
    if (fs::is_directory(installed, ec)) return installed.string();
  }
  fs::path tree = VD_RESOURCE_FALLBACK;
  if (fs::is_directory(tree, ec)) return tree.string();
  return {};
}

AppPaths find_app_paths() {
  AppPaths paths;
  // On failure data_dir stays unset, which run_app tests before using it.
  if (auto dir = find_data_dir()) paths.data_dir = *dir;
  paths.resource_dir = find_resource_dir();
  return paths;
}

}  // namespace vd::lib
