/*
 * Checks which proxy a request gets from the environment, and which hosts a no-proxy list exempts.
 * The two parts meet in environment_proxy, which picks a variable by scheme and then drops the
 * proxy if the list matches the host.
 */
#include "wrap/proxy.h"

#include <gtest/gtest.h>

#include "support/scoped_env.h"

namespace vd::wrap {
namespace {

TEST(NoProxy, MatchesAsLibcurlDoes) {
  struct Case {
    const char* list;
    const char* host;
    bool exempt;
  };
  // Names match on whole labels, so icons.example.org falls under example.org but badexample.org
  // doesn't. Address ranges compare leading bits: fd00::/8 takes fd12::1, since both begin with
  // fd, and not fe80::1. A prefix of 33 is too long for IPv4 and matches nothing, and "*" counts
  // only when it is the whole list.
  const Case cases[] = {
      {"*", "anything.example", true},
      {"example.org", "example.org", true},
      {"example.org", "icons.Example.ORG", true},
      {".example.org", "icons.example.org", true},
      {"example.org.", "icons.example.org.", true},
      {"example.org", "badexample.org", false},
      {"icons.example.org", "example.org", false},
      {"localhost, 10.0.0.0/8,192.168.1.1", "10.20.30.40", true},
      {"localhost, 10.0.0.0/8,192.168.1.1", "192.168.1.1", true},
      {"localhost, 10.0.0.0/8,192.168.1.1", "192.168.1.2", false},
      {"localhost  intranet", "intranet", true},
      {"10.0.0.0/8", "example.org", false},
      {"example.org", "10.1.2.3", false},
      {"::1", "[::1]", true},
      {"fd00::/8", "fd12::1", true},
      {"fd00::/8", "fe80::1", false},
      {"10.0.0.0/33", "10.0.0.1", false},
      {"*, example.org", "other.org", false},
      {"", "example.org", false},
      {"example.org", "", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(no_proxy_matches(c.list, c.host), c.exempt) << c.list << " / " << c.host;
}

TEST(EnvironmentProxy, PicksTheVariableLibcurlReads) {
  const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                         "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
  struct Case {
    std::vector<std::pair<const char*, const char*>> set;
    const char* scheme;
    std::optional<std::string> proxy;
  };
  // Lowercase wins over uppercase, and HTTP_PROXY in capitals is ignored. An empty https_proxy
  // falls through to all_proxy. A no_proxy that is set hides NO_PROXY, even when only the latter
  // would exempt the host.
  const Case cases[] = {
      {{}, "https", std::nullopt},
      {{{"https_proxy", "http://p:1"}}, "https", "http://p:1"},
      {{{"HTTPS_PROXY", "http://p:2"}}, "https", "http://p:2"},
      {{{"https_proxy", "http://p:1"}, {"HTTPS_PROXY", "http://p:2"}}, "https", "http://p:1"},
      {{{"https_proxy", "http://p:1"}}, "http", std::nullopt},
      {{{"HTTP_PROXY", "http://p:3"}}, "http", std::nullopt},
      {{{"http_proxy", "http://p:4"}}, "http", "http://p:4"},
      {{{"https_proxy", ""}, {"all_proxy", "socks5h://p:5"}}, "https", "socks5h://p:5"},
      {{{"ALL_PROXY", "http://p:6"}}, "http", "http://p:6"},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "example.org"}}, "https", std::nullopt},
      {{{"https_proxy", "http://p:1"}, {"NO_PROXY", "*"}}, "https", std::nullopt},
      {{{"https_proxy", "http://p:1"}, {"no_proxy", "other.org"}, {"NO_PROXY", "*"}},
       "https",
       "http://p:1"},
  };
  for (const auto& c : cases) {
    // Held until the end of the round, because the variables must still be set when
    // environment_proxy reads them.
    std::vector<std::unique_ptr<test::ScopedEnv>> env;
    // All eight names are covered, with null for those the case doesn't list, so that a proxy
    // configured on the machine doesn't decide the result.
    for (const char* name : names) {
      const char* value = nullptr;
      // Compared as strings, since == on two char pointers would compare addresses.
      for (const auto& [n, v] : c.set)
        if (std::string(n) == name) value = v;
      env.push_back(std::make_unique<test::ScopedEnv>(name, value));
    }
    EXPECT_EQ(environment_proxy(c.scheme, "icons.example.org"), c.proxy)
        << c.scheme << " " << (c.set.empty() ? "" : c.set[0].first);
  }
}

}  // namespace
}  // namespace vd::wrap
