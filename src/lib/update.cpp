/*
 * Checks a release feed for a newer version and opens the program's own web pages on request.
 * update_check decides whether a check is due, check_for_update fetches the feed, and
 * offer_from_feed turns it into an offer, or none. Addresses, whether from the feed or from a
 * command's argument, pass through normalise and a list of allowed prefixes, and what is used
 * afterwards is the rebuilt address, not the text received. Two settings carry state between
 * calls: whether automatic checks are on, and when the last successful check took place.
 */
#include "lib/update.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <limits>

#include "durav/stream/request.h"
#include "lib/own_addresses.h"
#include "settings/settings.h"
#include "shell/helpers.h"
#include "util/text.h"
#include "wrap/curl.h"

namespace vd::lib {

namespace {

using namespace update_texts;

// Changes only A to Z, whatever the locale, so the bytes of multi-byte UTF-8 characters stay as
// they are.
std::string lower_ascii(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Only the text is folded, so `needle` must be given in lower case.
bool contains_ignoring_case(std::string_view text, std::string_view needle) {
  return lower_ascii(std::string(text)).find(needle) != std::string::npos;
}

// Parses, refuses the disguised forms and rebuilds the address as https://host/path?query.
std::optional<std::string> normalise(std::string_view address) {
  // These tests look at the raw text, before parsing can decode or tidy it. An escaped dot or
  // slash would otherwise pass the ".." and prefix tests and still mean another path to a server.
  if (address.find('\\') != std::string_view::npos) return std::nullopt;
  for (std::string_view escape : {"%2e", "%2f", "%5c"})
    if (contains_ignoring_case(address, escape)) return std::nullopt;
  // Refuses blanks, control characters and DEL; the unsigned type keeps bytes from 0x80 up from
  // comparing as negative and being refused too.
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  auto parsed = wrap::parse_url(std::string(address));
  if (!parsed || parsed->scheme != "https" || parsed->host.empty()) return std::nullopt;
  // User info sits before an "@" in the authority, which ends at the first "/", "?" or "#";
  // an escape there would be decoded into the host.
  auto start = address.find("://");
  if (start == std::string_view::npos) return std::nullopt;
  auto authority = address.substr(start + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (authority.find_first_of("@%") != std::string_view::npos) return std::nullopt;
  if (parsed->port && *parsed->port != 443) return std::nullopt;
  // The host is lowered because the prefix tests are case-sensitive; the path keeps its case, as
  // servers may tell the two apart. A fragment is not carried over.
  std::string out = "https://" + lower_ascii(parsed->host) + parsed->path;
  if (parsed->query) out += "?" + *parsed->query;
  return out;
}

// A missing key is fine and leaves `out` as it was. A key with another type, null included,
// returns false, which makes read_feed refuse the whole feed.
bool read_text(const json& feed, const char* key, std::string& out) {
  auto it = feed.find(key);
  if (it == feed.end()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

struct Feed {
  std::string version, date, notes, page;
  std::optional<std::string> download;  // under this build's platform key
};

std::optional<Feed> read_feed(const std::string& body) {
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
  // tests.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Feed feed;
  if (!read_text(doc, "version", feed.version) || !read_text(doc, "date", feed.date) ||
      !read_text(doc, "notes", feed.notes) || !read_text(doc, "page", feed.page))
    return std::nullopt;
  if (auto it = doc.find("downloads"); it != doc.end()) {
    if (!it->is_object()) return std::nullopt;
    for (auto& [key, value] : it->items()) {
      // Entries for other platforms must be strings too, so one malformed entry rejects the feed
      // for every build.
      if (!value.is_string()) return std::nullopt;
      if (key == DOWNLOAD_PLATFORM_KEY) feed.download = value.get<std::string>();
    }
  }
  return feed;
}

// The first `limit` Unicode scalar values of valid UTF-8.
std::string first_chars(const std::string& text, std::size_t limit) {
  std::size_t count = 0, i = 0;
  while (i < text.size() && count < limit) {
    auto c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of the character: 0xC3, which starts "é", is below 0xe0 and
    // so takes 2 bytes. Stepping whole characters keeps the cut from splitting one.
    i += c < 0x80 ? 1 : c < 0xe0 ? 2 : c < 0xf0 ? 3 : 4;
    ++count;
  }
  // The last step can pass the end if the final character is incomplete, hence the min.
  return text.substr(0, std::min(i, text.size()));
}

std::int64_t system_now() {
  auto s = std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
               .count();
  // A clock set before 1970 counts as 0, so no negative time is produced.
  return s > 0 ? static_cast<std::int64_t>(s) : 0;
}

// Subtraction overflows only when the signs differ, so the sign of `b` tells the direction: 0
// minus the smallest value gives the largest, and -2 minus the largest gives the smallest.
std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (!__builtin_sub_overflow(a, b, &out)) return out;
  return b < 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

}  // namespace

ojson offer_to_value(const UpdateOffer& offer) {
  ojson o = ojson::object();
  o["version"] = offer.version;
  o["current"] = offer.current;
  o["date"] = offer.date;
  o["notes"] = offer.notes;
  o["url"] = offer.url;
  return o;
}

// Turns "v1.10.0-beta" into 1, 10, 0. Leading "v" letters and everything from the first "-" or "+"
// are dropped. The result has at least one number, as empty text gives a single 0.
std::vector<std::uint64_t> parse_version(std::string_view text) {
  std::string trimmed = text::trim(text);
  std::string_view s = trimmed;
  while (!s.empty() && s.front() == 'v') s.remove_prefix(1);
  s = s.substr(0, s.find_first_of("-+"));
  std::vector<std::uint64_t> out;
  for (;;) {
    auto dot = s.find('.');
    std::string_view piece = s.substr(0, dot);
    std::uint64_t value = 0;
    bool digits = !piece.empty() && std::all_of(piece.begin(), piece.end(),
                                                [](char c) { return c >= '0' && c <= '9'; });
    // A piece that is empty, has other characters or is too big for 64 bits counts as 0 and keeps
    // its place, so "1.x.3" gives 1, 0, 3.
    if (digits) {
      auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
      if (ec != std::errc() || end != piece.data() + piece.size()) value = 0;
    }
    out.push_back(value);
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return out;
}

// Compares number by number, with missing ones as 0: "1.10" is newer than "1.9", and "1.2" and
// "1.2.0" are equal. As suffixes are dropped, "1.2.0" is not newer than "1.2.0-beta".
bool is_newer_version(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  for (std::size_t i = 0; i < std::max(x.size(), y.size()); ++i) {
    std::uint64_t p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
    if (p != q) return p > q;
  }
  return false;
}

std::optional<std::string> own_release_address(std::string_view address) {
  // A prefix test can't tell where a climbing path ends up, so two dots in a row are refused
  // anywhere, even inside a file name.
  if (address.find("..") != std::string_view::npos) return std::nullopt;
  auto normal = normalise(address);
  if (!normal) return std::nullopt;
  for (const char* prefix : {RELEASE_FOLDER_PREFIX, MAKER_SITE_PREFIX, MAKER_SITE_WWW_PREFIX})
    if (normal->starts_with(prefix)) return normal;
  return std::nullopt;
}

bool is_own_release_address(std::string_view address) {
  return own_release_address(address).has_value();
}

// Uses its own prefix list: product pages are accepted here but not the release folder, so the two
// address checks are not interchangeable.
std::optional<std::string> own_site_address(std::string_view address) {
  auto normal = normalise(address);
  if (!normal) return std::nullopt;
  for (const char* prefix : {PRODUCT_SITE_PREFIX, MAKER_SITE_PREFIX})
    if (normal->starts_with(prefix)) return normal;
  return std::nullopt;
}

Result<std::optional<UpdateOffer>> check_for_update(const std::string& feed_url,
                                                    const std::string& current,
                                                    const std::string& ca_file) {
  wrap::HttpOptions options;
  options.user_agent = APP_USER_AGENT;
  options.connect_timeout = std::chrono::seconds(15);
  options.timeout = std::chrono::seconds(15);
  // Restricts the request to https, so the feed can't be fetched over an unencrypted connection.
  options.https_only = true;
  options.ca_file = ca_file;
  // One byte past the cap tells an over-long feed from one that just fits.
  options.max_body = FEED_BODY_CAP + 1;
  options.truncate = true;
  auto response = wrap::http_get(feed_url, options);
  if (!response) return fail(UNREACHABLE);
  // A missing feed means nothing is on offer rather than an error, so update_check still records
  // the check as done.
  if (response->status == 404) return std::optional<UpdateOffer>{};
  if (response->status < 200 || response->status > 299)
    return fail("The update server answered " + durav::stream::status_text(response->status) + ".");
  // A body that reaches the extra byte was longer than the cap and may be cut short, so it is
  // refused before parsing.
  if (response->body.size() > FEED_BODY_CAP) return fail(UNREADABLE);
  return offer_from_feed(response->body, current);
}

Result<std::optional<UpdateOffer>> offer_from_feed(const std::string& body,
                                                   const std::string& current) {
  auto feed = read_feed(body);
  if (!feed) return fail(UNREADABLE);
  // An empty version would parse as 0; it is treated as no offer, as is a version equal to or
  // older than the current one.
  if (feed->version.empty() || !is_newer_version(feed->version, current))
    return std::optional<UpdateOffer>{};
  std::optional<std::string> url;
  // The platform's download comes first, and the page is the fallback when it is missing or not an
  // accepted address. If neither is accepted there is no offer, even though the version is newer.
  if (feed->download) url = own_release_address(*feed->download);
  if (!url) url = own_release_address(feed->page);
  if (!url) return std::optional<UpdateOffer>{};
  return std::optional<UpdateOffer>(
      UpdateOffer{feed->version, current, feed->date, first_chars(feed->notes, NOTES_LIMIT), *url});
}

namespace {

using commands::arg;
using commands::Call;
using commands::Reply;

std::int64_t checked_at(const json& stored) {
  if (stored.is_number_integer()) return stored.get<std::int64_t>();
  if (stored.is_number_unsigned() &&
      stored.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(stored.get<std::uint64_t>());
  // Text, null or a fraction counts as 0, which makes the last check look long past.
  return 0;
}

// The "update" key is present in either case, with null when there is no offer, so the receiver
// can read one fixed shape.
ojson status_value(const std::optional<UpdateOffer>& offer, bool automatic) {
  ojson o = ojson::object();
  o["update"] = offer ? offer_to_value(*offer) : ojson(nullptr);
  o["auto"] = automatic;
  o["current"] = APP_VERSION;
  return o;
}

Reply update_check(const Call& call) {
  bool force = arg<bool>(call, "force");
  auto& settings = commands::state<Settings>(call, "settings");
  auto source = call.app->states().try_get<UpdateSource>();
  // A registered UpdateSource may replace the clock as well as the feed address and certificate
  // file; without one, the system clock and the built-in address are used.
  auto now = [&] { return source && source->now ? source->now() : system_now(); };

  json stored_auto = settings.get(AUTO_KEY);
  // Only a stored false turns automatic checks off. A value of another type leaves them on.
  bool automatic = !(stored_auto.is_boolean() && !stored_auto.get<bool>());
  std::int64_t last = checked_at(settings.get(CHECKED_KEY));
  // The gap must be greater than the interval, not equal to it. The subtraction saturates because
  // the stored time may be any number, and a last check in the future gives a negative gap, so
  // only `force` starts a check then.
  bool due = force || (automatic && saturating_sub(now(), last) > CHECK_INTERVAL);
  // Returns without touching the network or the stored time.
  if (!due) return Reply::ok(status_value(std::nullopt, automatic));

  auto offer = check_for_update(source ? source->feed_url : UPDATE_FEED_URL, APP_VERSION,
                                source ? source->ca_file : std::string());
  // A failed check returns before the time is stored, so the next call may try again at once.
  // After a success the clock is read again, which records the end of the fetch.
  if (!offer) return Reply::fail(offer.error());
  (void)settings.set(CHECKED_KEY, now());
  return Reply::ok(status_value(*offer, automatic));
}

Reply update_auto(const Call& call) {
  bool on = arg<bool>(call, "on");
  return Reply::from(commands::state<Settings>(call, "settings").set(AUTO_KEY, on));
}

Reply update_download(const Call& call) {
  auto url = arg<std::string>(call, "url");
  auto accepted = own_release_address(url);
  if (!accepted) return Reply::fail(NOT_OWN_DOWNLOAD);
  // Opens the rebuilt address that passed the test, not the caller's text, so what was checked is
  // exactly what is opened.
  return Reply::from(shell::open_web_address(*accepted));
}

Reply open_site(const Call& call) {
  auto url = arg<std::string>(call, "url");
  auto accepted = own_site_address(url);
  if (!accepted) return Reply::fail(NOT_OWN_PAGE);
  return Reply::from(shell::open_web_address(*accepted));
}

}  // namespace

void add_update_commands(commands::Table& table) {
  // Registered as async because it can wait on the network, up to the 15-second timeout; the other
  // three make no request of their own.
  table.add_async("update_check", update_check);
  table.add("update_auto", update_auto);
  table.add("update_download", update_download);
  table.add("open_site", open_site);
}

}  // namespace vd::lib
