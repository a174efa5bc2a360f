#pragma once
// libcurl's two variadic functions, for the wrapper in curl.cpp: each value is passed with the
// type curl reads for its option (by the option's type class), so nothing is guessed. Without
// libcurl, or for a value of the wrong class, they answer an error code and call nothing.

#include <curl/curl.h>

namespace vd::wrap::curl_lazy {

// CURLOPTTYPE_LONG options.
CURLcode setopt(CURL* h, CURLoption option, long value);
// CURLOPTTYPE_OBJECTPOINT options: strings, lists, buffers and callback data.
CURLcode setopt(CURL* h, CURLoption option, const void* value);
// CURLOPTTYPE_FUNCTIONPOINT options, by the callback types the wrapper uses.
CURLcode setopt(CURL* h, CURLoption option, curl_write_callback value);
CURLcode setopt(CURL* h, CURLoption option, curl_opensocket_callback value);

// CURLINFO_LONG and CURLINFO_STRING items.
CURLcode getinfo(CURL* h, CURLINFO info, long* out);
CURLcode getinfo(CURL* h, CURLINFO info, char** out);

}  // namespace vd::wrap::curl_lazy
