#pragma once
// The update check: one small JSON feed on the release server, read at most once every 20 hours
// unless forced, and the two openers of the program's own addresses.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/dispatch.h"
#include "util/json.h"
#include "util/result.h"

namespace vd::lib {

namespace update_texts {
inline constexpr const char* AUTO_KEY = "updateAuto";
inline constexpr const char* CHECKED_KEY = "updateChecked";
inline constexpr const char* UNREACHABLE =
    "Couldn't reach the update server. Check your internet connection.";
inline constexpr const char* UNREADABLE = "The update information couldn't be read.";
inline constexpr const char* NOT_OWN_DOWNLOAD =
    "That download isn't from Varno Durav's own server.";
inline constexpr const char* NOT_OWN_PAGE = "Only Varno Durav's own pages open from here.";
}  // namespace update_texts

inline constexpr std::size_t NOTES_LIMIT = 2000;       // characters
inline constexpr std::size_t FEED_BODY_CAP = 1 << 20;  // bytes
inline constexpr std::int64_t CHECK_INTERVAL = 71999;  // seconds: due when more have passed

struct UpdateOffer {
  std::string version, current, date, notes, url;
};
ojson offer_to_value(const UpdateOffer& offer);

// Where the check reads its feed; the program registers none and uses the fixed address.
struct UpdateSource {
  std::string feed_url;
  std::string ca_file;                // empty: the system's CA store
  std::function<std::int64_t()> now;  // Unix seconds; empty: the system clock
};

std::vector<std::uint64_t> parse_version(std::string_view text);
bool is_newer_version(std::string_view a, std::string_view b);

// The address in its normalised form when it lies on the release folder or the maker's site
// (with or without "www."); none for anything else, and for addresses with "..", backslashes,
// percent-encoded dots, slashes or backslashes, user info, or a port other than 443.
std::optional<std::string> own_release_address(std::string_view address);
bool is_own_release_address(std::string_view address);
// The same parsing for the product's and the maker's site (no "www." form).
std::optional<std::string> own_site_address(std::string_view address);

// Fetches and reads the feed: an offer, nothing, or an error text. https only, TLS verified.
Result<std::optional<UpdateOffer>> check_for_update(const std::string& feed_url,
                                                    const std::string& current,
                                                    const std::string& ca_file = {});

// Reads a fetched feed: the offer, nothing (not newer, no accepted address), or UNREADABLE.
Result<std::optional<UpdateOffer>> offer_from_feed(const std::string& body,
                                                   const std::string& current);

// update_check, update_auto, update_download, open_site.
void add_update_commands(commands::Table& table);

}  // namespace vd::lib
