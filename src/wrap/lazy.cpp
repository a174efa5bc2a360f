/*
 * Opens a library with dlopen and looks its functions up with dlsym, turning either failure into
 * text kept in error_, which also makes ok() answer false from then on.
 */
#include "wrap/lazy.h"

#include <dlfcn.h>

namespace vd::wrap {

LibraryHandle::LibraryHandle(std::string soname) : soname_(std::move(soname)) {
  handle_ = dlopen(soname_.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) {
    const char* why = dlerror();
    error_ = "could not load " + soname_ + (why ? std::string(": ") + why : std::string());
  }
}

void* LibraryHandle::symbol(const char* name) {
  if (!handle_) return nullptr;
  dlerror();
  void* p = dlsym(handle_, name);
  if (!p) error_ = "could not load " + soname_ + ": it has no " + name;
  return p;
}

}  // namespace vd::wrap
