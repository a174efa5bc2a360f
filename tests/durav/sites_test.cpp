/*
 * Checks the list of search sites, its stored setting, the address check and the template
 * expansion. Tests that touch the setting pass a SiteSettings from MemorySettings::seam() and then
 * compare the list, the stored JSON and the number of writes. The rest work on plain strings and
 * need no store.
 */
#include "durav/sites.h"

#include <gtest/gtest.h>

#include "durav/texts.h"

namespace vd::durav {
namespace {

// Every seam() captures this, so the struct must stay in place while a seam is in use. A missing
// key reads as null.
struct MemorySettings {
  json store = json::object();
  int writes = 0;
  SiteSettings seam() {
    return {[this](const std::string& k) { return store.contains(k) ? store[k] : json(nullptr); },
            [this](const std::string& k, json v) -> Status {
              store[k] = std::move(v);
              ++writes;
              return {};
            }};
  }
};

TEST(SearchSites, BuiltinsFirstThenTheListenersInOrder) {
  MemorySettings m;
  auto sites = all_search_sites(m.seam());
  ASSERT_EQ(sites.size(), 2u);
  EXPECT_EQ(sites[0].name, "Apple Music");
  EXPECT_EQ(
      dump(site_to_value(sites[1])),
      R"({"name":"YouTube Music","url":"https://music.youtube.com/search?q=%song%","builtin":true})");
  ASSERT_TRUE(add_search_site(m.seam(), "Disco ", "  https://d.example/?q=%song%").ok());
  ASSERT_TRUE(add_search_site(m.seam(), "Other", "http://o.example/").ok());
  // Adding matches names without regard to case: DISCO takes the place of Disco and goes to the
  // end, so Other moves up to index 2.
  ASSERT_TRUE(add_search_site(m.seam(), "DISCO", "https://d2.example/").ok());
  sites = all_search_sites(m.seam());
  ASSERT_EQ(sites.size(), 4u);
  EXPECT_EQ(sites[2].name, "Other");
  EXPECT_EQ(sites[3], (Site{"DISCO", "https://d2.example/", false}));
  EXPECT_EQ(
      dump(m.store["searchSites"]),
      R"([{"name":"Other","url":"http://o.example/"},{"name":"DISCO","url":"https://d2.example/"}])");

  // Removal is exact about case. "disco" matches nothing, yet it succeeds and writes, which makes
  // four writes with the three adds.
  ASSERT_TRUE(remove_search_site(m.seam(), "disco").ok());
  EXPECT_EQ(all_search_sites(m.seam()).size(), 4u);
  EXPECT_EQ(m.writes, 4);
  ASSERT_TRUE(remove_search_site(m.seam(), "DISCO").ok());
  EXPECT_EQ(all_search_sites(m.seam()).size(), 3u);
}

TEST(SearchSites, NamesAreTrimmedAndCut) {
  MemorySettings m;
  EXPECT_EQ(add_search_site(m.seam(), " \t ", "https://x/").error(), SITE_NEEDS_NAME);
  // The two-byte é counts as one character: 41 characters are cut to 40, which leaves 41 bytes.
  std::string long_name = "\xc3\xa9" + std::string(40, 'a');
  ASSERT_TRUE(add_search_site(m.seam(), long_name, "https://x/").ok());
  EXPECT_EQ(listener_sites(m.seam())[0].name, "\xc3\xa9" + std::string(39, 'a'));
}

TEST(SearchSites, UnreadableSettingCountsAsEmptyAndIsReplaced) {
  MemorySettings m;
  m.store["searchSites"] = json::array({{{"name", 1}}});
  EXPECT_EQ(all_search_sites(m.seam()).size(), 2u);
  // An entry written as an array is readable, unlike the numeric name above.
  m.store["searchSites"] = json::array({json::array({"A", "https://a/", false})});
  EXPECT_EQ(all_search_sites(m.seam()).size(), 3u);
}

TEST(SearchSites, AddressCheck) {
  for (const char* bad :
       {"ftp://x.example/", "https://", "https:///x", "https://a b/", "https://a/\xc2\xa0x",
        "https://a/\x01", "https://a/\x7f", "https://a/\xc2\x80", "www.example/q"}) {
    auto r = check_search_site_url(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), SITE_ADDRESS_TEXT);
  }
  // The limit is 500 characters: the prefix takes 10 and the filler 490.
  std::string at_limit = "https://a/" + std::string(490, 'x');
  EXPECT_TRUE(check_search_site_url(at_limit).ok());
  EXPECT_FALSE(check_search_site_url(at_limit + "x").ok());
  EXPECT_EQ(*check_search_site_url("   http://a.example/%song%\n"), "http://a.example/%song%");
}

TEST(SearchSites, TemplateExpansion) {
  // The song is trimmed and split at its first " - ", so "A - B - C" has the title "B - C";
  // without a separator the artist is empty and the whole text is the title. Placeholders match in
  // either case, and a template with none gets the song appended.
  struct Case {
    const char* templ;
    const char* song;
    const char* out;
  } cases[] = {
      {"https://s/?a=%artist%&t=%title%&s=%song%", " Queen - Bohemian Rhapsody ",
       "https://s/?a=Queen&t=Bohemian%20Rhapsody&s=Queen%20-%20Bohemian%20Rhapsody"},
      {"https://s/?t=%title%", "A - B - C", "https://s/?t=B%20-%20C"},
      {"https://s/?a=%artist%&t=%TITLE%", "Solo", "https://s/?a=&t=Solo"},
      {"https://s/?q=%SoNg%&p=100%", "caf\xc3\xa9", "https://s/?q=caf%C3%A9&p=100%"},
      {"https://s/q/", "a b", "https://s/q/a%20b"},
      {"https://s/%%song%", "x~y", "https://s/%x~y"},
  };
  for (const auto& c : cases) EXPECT_EQ(expand_search_template(c.templ, c.song), c.out) << c.templ;
}

TEST(SearchSites, MusicSearch) {
  EXPECT_EQ(*music_search_address("apple", "A - B"),
            "https://music.apple.com/search?term=A%20-%20B");
  EXPECT_EQ(*music_search_address("youtube", "x"), "https://music.youtube.com/search?q=x");
  EXPECT_EQ(music_search_address("Apple", "x").error(), UNKNOWN_MUSIC_SITE);
  EXPECT_EQ(*search_song_address(" https://s/?q= ", "a"), "https://s/?q=a");
  EXPECT_FALSE(search_song_address("javascript:alert(1)", "a").ok());
}

}  // namespace
}  // namespace vd::durav
