#pragma once
// Shared libraries opened on first use rather than at start-up, so that a player that has not
// played anything yet does not pay for them. Each library's functions are defined in its
// *_lazy.cpp with the header's signatures and forward to the library's own, resolved once.

#include <mutex>
#include <string>

#include "util/result.h"

namespace vd::wrap {

// A library opened for the rest of the process, or the text of why it could not be.
class LibraryHandle {
public:
  // Opens `soname` (thread-safe to call once per library; the handle is never closed).
  explicit LibraryHandle(std::string soname);
  const std::string& error() const { return error_; }
  bool ok() const { return handle_ != nullptr && error_.empty(); }

  // Fills `slot` with the named function; false (and the text in error()) when it is missing.
  template <class F>
  bool resolve(const char* name, F*& slot) {
    void* p = symbol(name);
    if (!p) return false;
    slot = reinterpret_cast<F*>(p);
    return true;
  }

private:
  void* symbol(const char* name);
  std::string soname_;
  void* handle_ = nullptr;
  std::string error_;
};

// Opens `soname` and lets `fill` resolve its functions: the error text, or empty.
template <class Fill>
std::string open_library(const char* soname, Fill fill) {
  LibraryHandle lib(soname);
  bool ok = lib.ok() && fill(lib);
  return ok ? std::string() : lib.error();
}

// The resolved functions of one set of libraries, or the text of why they could not be had.
template <class Table>
struct LazyTable {
  Table fn;
  std::string error;
  const Table* get() const { return error.empty() ? &fn : nullptr; }
  Status status() const { return error.empty() ? Status{} : fail(error); }
};

// Runs `load` (which fills a table and answers the error text, or empty) once for the process;
// all or nothing: a half-resolved table is never used.
template <class Table, class Load>
const LazyTable<Table>& lazy_table(Load load) {
  static LazyTable<Table> l;
  static std::once_flag once;
  std::call_once(once, [&] {
    Table t;
    l.error = load(t);
    if (l.error.empty()) l.fn = t;
  });
  return l;
}

// Whether FFmpeg (libavutil, libavcodec, libavformat) could be opened; opens it on first call.
Status ffmpeg_loaded();
// The same for SDL.
Status sdl_loaded();
// The same for libcurl, with curl_global_init run once after it opens.
Status curl_loaded();

}  // namespace vd::wrap

// Defines `name` with the header's signature: it forwards through `table()` (the resolved
// functions, or null when the library could not be opened) or returns `fallback`. Hidden, so
// that the program (linked with --export-dynamic for GTK) never lends it to the library itself.
#define VD_LAZY_HIDDEN __attribute__((visibility("hidden")))
#define VD_LAZY_FORWARD(ret, name, params, args, fallback) \
  extern "C" VD_LAZY_HIDDEN ret name params {              \
    const auto* t = table();                               \
    return t ? t->name args : fallback;                    \
  }

// Declares one slot of a table of resolved functions, and resolves it from `lib` into `t`.
#define VD_LAZY_SLOT(name) decltype(&::name) name = nullptr;
#define VD_LAZY_RESOLVE(name) ok = ok && lib.resolve(#name, t.name);
