#pragma once
// Song-search sites: the built-in two, the listener's own kept in the setting "searchSites",
// the address check and the template expansion. Pure apart from the settings seam; the
// commands run on the main thread.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace vd::durav {

struct Site {
  std::string name;
  std::string url;
  bool builtin = false;
  bool operator==(const Site&) const = default;
};

// How the site commands reach the settings store.
struct SiteSettings {
  std::function<json(const std::string& key)> get;
  std::function<Status(const std::string& key, json value)> set;
};

ojson site_to_value(const Site& site);
std::vector<Site> builtin_search_sites();
Result<std::vector<Site>> sites_from_setting(const json& value);
// The listener's sites; an absent or unreadable setting reads as none.
std::vector<Site> listener_sites(const SiteSettings& settings);

Result<std::string> check_search_site_url(std::string_view address);
std::string percent_encode(std::string_view text);
std::string expand_search_template(std::string_view templ, std::string_view song);

// The bodies of search_sites, search_site_add, search_site_remove and music_search.
std::vector<Site> all_search_sites(const SiteSettings& settings);
Status add_search_site(const SiteSettings& settings, std::string_view name, std::string_view url);
Status remove_search_site(const SiteSettings& settings, const std::string& name);
// The address to open for `search_song`.
Result<std::string> search_song_address(std::string_view url, std::string_view song);
Result<std::string> music_search_address(std::string_view site, std::string_view song);

}  // namespace vd::durav
