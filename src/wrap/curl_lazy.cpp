// libcurl is opened on first use, with curl_global_init run once right after: the functions we
// call are defined here with the header's signatures and forward to the library's, resolved
// together once. When it cannot be opened, every call fails as curl's own would (a null handle,
// an error code) and the error texts name the library.

// Only the typed entry points of curl_lazy.h call the variadic functions, through the table.
#define CURL_DISABLE_TYPECHECK
#include "wrap/curl_lazy.h"

#include <string>

#include "wrap/lazy.h"

namespace {

// clang-format off
#define VD_CURL(X) \
  X(curl_easy_cleanup) \
  X(curl_easy_getinfo) \
  X(curl_easy_init) \
  X(curl_easy_pause) \
  X(curl_easy_perform) \
  X(curl_easy_setopt) \
  X(curl_easy_strerror) \
  X(curl_free) \
  X(curl_global_init) \
  X(curl_multi_add_handle) \
  X(curl_multi_cleanup) \
  X(curl_multi_info_read) \
  X(curl_multi_init) \
  X(curl_multi_perform) \
  X(curl_multi_poll) \
  X(curl_multi_remove_handle) \
  X(curl_multi_strerror) \
  X(curl_slist_append) \
  X(curl_slist_free_all) \
  X(curl_url) \
  X(curl_url_cleanup) \
  X(curl_url_get) \
  X(curl_url_set) \
  X(curl_url_strerror)
// clang-format on

struct Table {
  VD_CURL(VD_LAZY_SLOT)
};

// The library's SONAME: its number follows the ABI, not LIBCURL_VERSION_MAJOR (7 or 8 alike).
// A test build names one that is missing.
#ifndef VD_CURL_SONAME
#define VD_CURL_SONAME "libcurl.so.4"
#endif
constexpr const char* SONAME = VD_CURL_SONAME;

const vd::wrap::LazyTable<Table>& loaded() {
  return vd::wrap::lazy_table<Table>([](Table& t) {
    std::string error = vd::wrap::open_library(SONAME, [&](vd::wrap::LibraryHandle& lib) {
      bool ok = true;
      VD_CURL(VD_LAZY_RESOLVE)
      return ok;
    });
    if (error.empty()) {
      // Before any handle, once for the process.
      CURLcode rc = t.curl_global_init(CURL_GLOBAL_DEFAULT);
      if (rc != CURLE_OK)
        error = std::string("could not start ") + SONAME + ": " + t.curl_easy_strerror(rc);
    }
    return error;
  });
}

const Table* table() { return loaded().get(); }

bool in_class(CURLoption option, int type) {
  return option >= type && option < type + (CURLOPTTYPE_OBJECTPOINT - CURLOPTTYPE_LONG);
}

template <class T>
CURLcode set(CURL* h, CURLoption option, int type, T value) {
  const Table* t = table();
  if (!t) return CURLE_FAILED_INIT;
  if (!in_class(option, type)) return CURLE_BAD_FUNCTION_ARGUMENT;
  return t->curl_easy_setopt(h, option, value);
}

template <class T>
CURLcode get(CURL* h, CURLINFO info, int type, T* out) {
  const Table* t = table();
  if (!t) return CURLE_FAILED_INIT;
  if ((info & CURLINFO_TYPEMASK) != type) return CURLE_BAD_FUNCTION_ARGUMENT;
  return t->curl_easy_getinfo(h, info, out);
}

}  // namespace

namespace vd::wrap {

Status curl_loaded() { return loaded().status(); }

namespace curl_lazy {

CURLcode setopt(CURL* h, CURLoption option, long value) {
  return set(h, option, CURLOPTTYPE_LONG, value);
}
CURLcode setopt(CURL* h, CURLoption option, const void* value) {
  return set(h, option, CURLOPTTYPE_OBJECTPOINT, value);
}
CURLcode setopt(CURL* h, CURLoption option, curl_write_callback value) {
  return set(h, option, CURLOPTTYPE_FUNCTIONPOINT, value);
}
CURLcode setopt(CURL* h, CURLoption option, curl_opensocket_callback value) {
  return set(h, option, CURLOPTTYPE_FUNCTIONPOINT, value);
}

CURLcode getinfo(CURL* h, CURLINFO info, long* out) { return get(h, info, CURLINFO_LONG, out); }
CURLcode getinfo(CURL* h, CURLINFO info, char** out) { return get(h, info, CURLINFO_STRING, out); }

}  // namespace curl_lazy
}  // namespace vd::wrap

// Without libcurl, every code reads as the reason it is missing.
#define VD_CURL_WHY loaded().error.c_str()

VD_LAZY_FORWARD(void, curl_easy_cleanup, (CURL * h), (h), void())
VD_LAZY_FORWARD(CURL*, curl_easy_init, (void), (), nullptr)
VD_LAZY_FORWARD(CURLcode, curl_easy_pause, (CURL * h, int bitmask), (h, bitmask), CURLE_FAILED_INIT)
VD_LAZY_FORWARD(CURLcode, curl_easy_perform, (CURL * h), (h), CURLE_FAILED_INIT)
VD_LAZY_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code), VD_CURL_WHY)
VD_LAZY_FORWARD(void, curl_free, (void* p), (p), void())
VD_LAZY_FORWARD(CURLMcode, curl_multi_add_handle, (CURLM * m, CURL* h), (m, h), CURLM_BAD_HANDLE)
VD_LAZY_FORWARD(CURLMcode, curl_multi_cleanup, (CURLM * m), (m), CURLM_BAD_HANDLE)
VD_LAZY_FORWARD(CURLMsg*, curl_multi_info_read, (CURLM * m, int* left), (m, left), nullptr)
VD_LAZY_FORWARD(CURLM*, curl_multi_init, (void), (), nullptr)
VD_LAZY_FORWARD(CURLMcode, curl_multi_perform, (CURLM * m, int* running), (m, running),
                CURLM_BAD_HANDLE)
VD_LAZY_FORWARD(CURLMcode, curl_multi_poll,
                (CURLM * m, struct curl_waitfd* extra, unsigned int count, int timeout_ms,
                 int* ret),
                (m, extra, count, timeout_ms, ret), CURLM_BAD_HANDLE)
VD_LAZY_FORWARD(CURLMcode, curl_multi_remove_handle, (CURLM * m, CURL* h), (m, h), CURLM_BAD_HANDLE)
VD_LAZY_FORWARD(const char*, curl_multi_strerror, (CURLMcode code), (code), VD_CURL_WHY)
VD_LAZY_FORWARD(struct curl_slist*, curl_slist_append, (struct curl_slist * list, const char* s),
                (list, s), nullptr)
VD_LAZY_FORWARD(void, curl_slist_free_all, (struct curl_slist * list), (list), void())
VD_LAZY_FORWARD(CURLU*, curl_url, (void), (), nullptr)
VD_LAZY_FORWARD(void, curl_url_cleanup, (CURLU * u), (u), void())
VD_LAZY_FORWARD(CURLUcode, curl_url_get,
                (CURLU * u, CURLUPart what, char** part, unsigned int flags),
                (u, what, part, flags), CURLUE_OUT_OF_MEMORY)
VD_LAZY_FORWARD(CURLUcode, curl_url_set,
                (CURLU * u, CURLUPart what, const char* part, unsigned int flags),
                (u, what, part, flags), CURLUE_OUT_OF_MEMORY)
VD_LAZY_FORWARD(const char*, curl_url_strerror, (CURLUcode code), (code), VD_CURL_WHY)
