// The HTTP wrapper built against a libcurl that cannot be opened: every entry point fails with
// a text naming the library, and nothing reaches a null function.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "wrap/curl.h"
#include "wrap/curl_lazy.h"
#include "wrap/lazy.h"

namespace vd::wrap {
namespace {

// A prefix only, since the text after the colon is the reason for the failed load and isn't fixed.
const std::string WHY = "could not load " VD_CURL_SONAME ": ";

TEST(CurlAbsent, EveryEntryPointNamesTheLibrary) {
  ASSERT_FALSE(curl_loaded());
  EXPECT_TRUE(curl_loaded().error().starts_with(WHY)) << curl_loaded().error();

  HttpOptions options;
  options.headers = {"X-Test: 1"};
  const std::string address = "http://127.0.0.1:9/";
  // The four calls return different result types, so each is wrapped to give just its error text
  // and one loop can check them all.
  std::vector<std::pair<const char*, std::function<std::string()>>> calls = {
      {"http_get", [&] { return http_get(address, options).error(); }},
      {"HttpStream::open", [&] { return HttpStream::open(address, options).error(); }},
      {"parse_url", [&] { return parse_url(address).error(); }},
      {"resolve_url", [&] { return resolve_url(address, "next").error(); }},
  };
  for (const auto& [name, call] : calls) {
    std::string error = call();
    EXPECT_TRUE(error.starts_with(WHY)) << name << ": " << error;
  }
}

// Functions that return pointers answer null, and those that return a code answer
// CURLE_FAILED_INIT. The handle is null throughout, which a real call couldn't be trusted to
// survive.
TEST(CurlAbsent, RawCallsAnswerErrorCodes) {
  EXPECT_EQ(curl_easy_init(), nullptr);
  EXPECT_EQ(curl_multi_init(), nullptr);
  EXPECT_EQ(curl_url(), nullptr);
  EXPECT_EQ(curl_slist_append(nullptr, "a"), nullptr);
  // Even the text for CURLE_OK is the load failure, because libcurl's own table of messages can't
  // be reached.
  EXPECT_TRUE(std::string(curl_easy_strerror(CURLE_OK)).starts_with(WHY));
  EXPECT_EQ(curl_lazy::setopt(nullptr, CURLOPT_NOSIGNAL, 1L), CURLE_FAILED_INIT);
  long code = 0;
  EXPECT_EQ(curl_lazy::getinfo(nullptr, CURLINFO_RESPONSE_CODE, &code), CURLE_FAILED_INIT);
}

}  // namespace
}  // namespace vd::wrap
