/*
 * Holds compile-time values alone: limits, directory addresses, event names and messages. They are
 * inline, so every source file that includes them shares one definition.
 */
#pragma once
// Fixed texts and constants of the station directory side.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vd::durav {

inline constexpr std::string_view USER_AGENT = "VarnoDurav/1.0.9";
inline constexpr std::chrono::milliseconds DIRECTORY_TIMEOUT{12'000};
// 86,400 seconds are one day.
inline constexpr std::chrono::seconds SERVER_LIST_MAX_AGE{86'400};
// Directory answers are small JSON documents; anything larger is refused.
inline constexpr std::size_t DIRECTORY_BODY_MAX = 16u << 20;

// Has to stand before the list below, which uses it as its last entry.
inline constexpr std::string_view ALL_SERVERS_BASE = "https://all.api.radio-browser.info";
// The count is part of the type: a new server needs a higher number, and a number left too high
// adds empty addresses at the end.
inline constexpr std::array<std::string_view, 5> FALLBACK_DIRECTORY_SERVERS = {
    "https://de1.api.radio-browser.info", "https://de2.api.radio-browser.info",
    "https://fi1.api.radio-browser.info", "https://nl1.api.radio-browser.info", ALL_SERVERS_BASE};

inline constexpr std::string_view DIRECTORY_LOG_PREFIX = "Durav Browser: ";
inline constexpr std::string_view DIRECTORY_DOWN_TEXT =
    "The station directory isn't answering. Check your internet connection, or try again in a "
    "minute.";

// These prefixes end in a space so that the detail can follow directly.
inline constexpr std::string_view UNKNOWN_SEARCH = "unknown search ";
inline constexpr std::string_view BAD_SEARCH = "bad search: ";
inline constexpr std::string_view UNKNOWN_LIST = "unknown list ";
inline constexpr std::string_view NOT_A_STATION_LINK = "That isn't a station link.";
// The page sizes are text, not numbers, and need converting before any arithmetic or comparison by
// value.
inline constexpr std::string_view STATION_PAGE_SIZE = "200";
inline constexpr std::string_view CATEGORY_PAGE_SIZE = "300";
inline constexpr std::uint32_t CATEGORY_MIN_STATIONS = 5;
// All are in lower case, so text must be lowered first for a byte-wise comparison to find "XXX" or
// "Sexy".
inline constexpr std::array<std::string_view, 8> ADULT_WORDS = {
    "sex", "xxx", "18+", "sexy", "porn", "nsfw", "erotic", "erotica"};

inline constexpr std::size_t ALTERNATE_ADDRESS_LIMIT = 8;
inline constexpr std::string_view MANUAL_PREFIX = "manual-";

inline constexpr std::int64_t HEARD_KEEP_UNSAVED = 5000;
inline constexpr std::uint32_t HEARD_LIST_LIMIT = 2000;
inline constexpr std::string_view ANOTHER_ADDRESS_WORKED = "didn't work; another address did";
inline constexpr std::string_view NO_SONG_NOW = "No song name from the station right now.";
inline constexpr std::string_view EVENT_HEARD = "durav-heard";
inline constexpr std::string_view EVENT_DEAD = "durav-dead";

inline constexpr std::string_view NOT_A_WEB_ADDRESS = "That doesn't look like a web address";
inline constexpr std::string_view NOT_HTTP_ADDRESS =
    "Station addresses start with http:// or https://";

inline constexpr std::string_view SEARCH_SITES_KEY = "searchSites";
inline constexpr std::string_view APPLE_MUSIC_HOST = "music.apple.com";
inline constexpr std::string_view YOUTUBE_MUSIC_HOST = "music.youtube.com";
inline constexpr std::string_view SITE_NEEDS_NAME = "Give the site a name";
inline constexpr std::string_view SITE_ADDRESS_TEXT =
    "The address must start with https:// (for example https://www.example.com/search?q=%song%)";
inline constexpr std::string_view UNKNOWN_MUSIC_SITE = "Unknown music site";
// The name's limit counts characters and the address's limit counts bytes. The two differ outside
// ASCII: "é" is one character but two bytes in UTF-8, so size() fits the second limit and not the
// first.
inline constexpr std::size_t SITE_NAME_MAX_CHARS = 40;
inline constexpr std::size_t SITE_URL_MAX_BYTES = 500;

}  // namespace vd::durav
