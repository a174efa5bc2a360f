/*
 * Keeps the listener's search sites as one JSON array in a setting and turns a template plus a
 * song text into the address to open. Adding or removing a site reads that whole array, edits it
 * in memory and writes it back through the settings seam, while the two built-in sites come from
 * code and are joined in when the sites are listed. An address from a caller passes
 * check_search_site_url before it is stored or expanded, and the trimmed text it returns is what
 * gets used.
 */
#include "durav/sites.h"

#include "durav/text.h"
#include "durav/texts.h"

namespace vd::durav {
namespace {

std::string https(std::string_view host, std::string_view rest) {
  return "https://" + std::string(host) + std::string(rest);
}

json sites_value(const std::vector<Site>& sites) {
  json list = json::array();
  for (const auto& s : sites) {
    json o = json::object();
    o["name"] = s.name;
    o["url"] = s.url;
    // Written only when true, because site_from_value reads a missing flag as false.
    if (s.builtin) o["builtin"] = true;
    list.push_back(std::move(o));
  }
  return list;
}

// Accepts an object with name and url, or an array of two or three values in the order name, url,
// builtin. Other keys of an object are ignored. The address is checked for being a string, nothing
// more.
Result<Site> site_from_value(const json& v) {
  Site s;
  if (v.is_object()) {
    auto name = v.find("name");
    auto url = v.find("url");
    if (name == v.end() || url == v.end() || !name->is_string() || !url->is_string())
      return fail("a site needs a name and an address");
    s.name = name->get<std::string>();
    s.url = url->get<std::string>();
    if (auto b = v.find("builtin"); b != v.end()) {
      if (!b->is_boolean()) return fail("builtin must be a boolean");
      s.builtin = b->get<bool>();
    }
    return s;
  }
  if (v.is_array() && (v.size() == 2 || v.size() == 3)) {
    if (!v[0].is_string() || !v[1].is_string()) return fail("a site needs a name and an address");
    s.name = v[0].get<std::string>();
    s.url = v[1].get<std::string>();
    if (v.size() == 3) {
      if (!v[2].is_boolean()) return fail("builtin must be a boolean");
      s.builtin = v[2].get<bool>();
    }
    return s;
  }
  return fail("not a site");
}

}  // namespace

ojson site_to_value(const Site& site) {
  ojson o = ojson::object();
  o["name"] = site.name;
  o["url"] = site.url;
  if (site.builtin) o["builtin"] = true;
  return o;
}

std::vector<Site> builtin_search_sites() {
  return {{"Apple Music", https(APPLE_MUSIC_HOST, "/us/search?term=%song%"), true},
          {"YouTube Music", https(YOUTUBE_MUSIC_HOST, "/search?q=%song%"), true}};
}

Result<std::vector<Site>> sites_from_setting(const json& value) {
  if (!value.is_array()) return fail("not a list of sites");
  std::vector<Site> out;
  for (const auto& v : value) {
    auto s = site_from_value(v);
    // One malformed entry refuses the whole list, so callers never see a partly read one.
    if (!s) return std::move(s).take_error();
    out.push_back(std::move(*s));
  }
  return out;
}

std::vector<Site> listener_sites(const SiteSettings& settings) {
  auto sites = sites_from_setting(settings.get(std::string(SEARCH_SITES_KEY)));
  return sites ? std::move(*sites) : std::vector<Site>{};
}

Result<std::string> check_search_site_url(std::string_view address) {
  std::string a = trim_unicode(address);
  // Views into `a`, so `a` must not change while `rest` is in use.
  std::string_view rest;
  if (a.starts_with("https://"))
    rest = std::string_view(a).substr(8);
  else if (a.starts_with("http://"))
    rest = std::string_view(a).substr(7);
  else
    return fail(std::string(SITE_ADDRESS_TEXT));
  if (rest.empty() || rest[0] == '/' || has_unicode_space(rest) || a.size() > SITE_URL_MAX_BYTES)
    return fail(std::string(SITE_ADDRESS_TEXT));
  // Control characters (C0, DEL, C1) have no place in an address handed to the browser.
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Unsigned, because a signed char would make the bytes of non-ASCII letters negative and thus
    // less than 0x20. In UTF-8 the C1 range is the pair C2 80 to C2 9F, so the second byte must be
    // looked at too: C2 85 is refused, C2 A9 passes.
    auto c = static_cast<unsigned char>(a[i]);
    bool c1 = c == 0xC2 && i + 1 < a.size() && static_cast<unsigned char>(a[i + 1]) >= 0x80 &&
              static_cast<unsigned char>(a[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) return fail(std::string(SITE_ADDRESS_TEXT));
  }
  return a;
}

// Works on bytes, not characters, and leaves just ASCII letters, digits and - . _ ~ as they are. A
// space becomes %20 and the two UTF-8 bytes C3 A9 become %C3%A9.
std::string percent_encode(std::string_view text) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

// Splits the song at the first " - ": "A - B - C" gives artist "A" and title "B - C". Without a
// separator the artist is empty and the title is the whole song.
std::string expand_search_template(std::string_view templ, std::string_view song_text) {
  std::string song = trim_unicode(song_text);
  std::string artist, title = song;
  if (auto sep = song.find(" - "); sep != std::string::npos) {
    artist = trim_unicode(std::string_view(song).substr(0, sep));
    title = trim_unicode(std::string_view(song).substr(sep + 3));
  }
  struct Placeholder {
    std::string_view key;
    std::string value;
  } placeholders[] = {{"%song%", percent_encode(song)},
                      {"%artist%", percent_encode(artist)},
                      {"%title%", percent_encode(title)}};
  // Makes placeholders match in either case. The loop below uses one index for both texts, so
  // lowering must keep every byte at its position.
  std::string lowered = ascii_lowercase(templ);
  bool any = false;
  for (const auto& p : placeholders) any = any || lowered.find(p.key) != std::string::npos;
  // A template without a placeholder gets the encoded song at its end: "?q=" with "my song"
  // becomes "?q=my%20song".
  if (!any) return std::string(templ) + placeholders[0].value;
  std::string out;
  // One pass over the template. Inserted values are not scanned again, so a song text that itself
  // contains "%title%" is not expanded a second time.
  for (std::size_t i = 0; i < templ.size();) {
    if (templ[i] != '%') {
      out += templ[i++];
      continue;
    }
    bool matched = false;
    for (const auto& p : placeholders) {
      if (std::string_view(lowered).substr(i, p.key.size()) == p.key) {
        out += p.value;
        i += p.key.size();
        matched = true;
        break;
      }
    }
    // A percent sign that starts no placeholder, as in "%20", is copied as it stands.
    if (!matched) out += templ[i++];
  }
  return out;
}

std::vector<Site> all_search_sites(const SiteSettings& settings) {
  auto out = builtin_search_sites();
  for (auto& s : listener_sites(settings)) out.push_back(std::move(s));
  return out;
}

Status add_search_site(const SiteSettings& settings, std::string_view name_arg,
                       std::string_view url) {
  std::string name = first_chars(trim_unicode(name_arg), SITE_NAME_MAX_CHARS);
  if (name.empty()) return fail(std::string(SITE_NEEDS_NAME));
  auto checked = check_search_site_url(url);
  if (!checked) return std::move(checked).take_error();
  auto sites = listener_sites(settings);
  // A site whose name differs only in ASCII case is replaced, and the new entry goes to the end of
  // the list.
  std::erase_if(sites, [&](const Site& s) { return ascii_iequal(s.name, name); });
  sites.push_back({name, *checked, false});
  return settings.set(std::string(SEARCH_SITES_KEY), sites_value(sites));
}

// Compares names exactly, unlike add_search_site. A name that is not in the list still writes the
// setting and answers that write's status.
Status remove_search_site(const SiteSettings& settings, const std::string& name) {
  auto sites = listener_sites(settings);
  std::erase_if(sites, [&](const Site& s) { return s.name == name; });
  return settings.set(std::string(SEARCH_SITES_KEY), sites_value(sites));
}

Result<std::string> search_song_address(std::string_view url, std::string_view song) {
  auto checked = check_search_site_url(url);
  if (!checked) return checked;
  return expand_search_template(*checked, song);
}

// Takes just the exact keys "youtube" and "apple". The Apple path here lacks the /us part that
// builtin_search_sites has, so the two templates are separate and an edit to one does not reach
// the other.
Result<std::string> music_search_address(std::string_view site, std::string_view song) {
  if (site == "youtube")
    return expand_search_template(https(YOUTUBE_MUSIC_HOST, "/search?q=%song%"), song);
  if (site == "apple")
    return expand_search_template(https(APPLE_MUSIC_HOST, "/search?term=%song%"), song);
  return fail(std::string(UNKNOWN_MUSIC_SITE));
}

}  // namespace vd::durav
