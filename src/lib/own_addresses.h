#pragma once
// The program's own version and servers. Fixed: nothing in the environment changes them; tests
// hand their own feed address to the code under test instead.

namespace vd::lib {

inline constexpr const char* APP_VERSION = "1.0.9";
inline constexpr const char* APP_USER_AGENT = "VarnoDurav/1.0.9";

inline constexpr const char* RELEASE_FOLDER_PREFIX =
    "https://releases.varno-durav.org/dorv-releases/";
inline constexpr const char* UPDATE_FEED_URL =
    "https://releases.varno-durav.org/dorv-releases/latest.json";
inline constexpr const char* MAKER_SITE_PREFIX = "https://varno-works.org/";
inline constexpr const char* MAKER_SITE_WWW_PREFIX = "https://www.varno-works.org/";
inline constexpr const char* PRODUCT_SITE_PREFIX = "https://varno-durav.org/";

// The feed's key for this build's downloads.
inline constexpr const char* DOWNLOAD_PLATFORM_KEY = "linux-x86_64";

}  // namespace vd::lib
