// The update feed reader and the address and version rules on arbitrary bytes: an offer always
// carries a newer version and an address the acceptance rule takes back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lib/update.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto offer = vd::lib::offer_from_feed(text, "1.0.9");
  if (offer && *offer) {
    if (!vd::lib::is_newer_version((*offer)->version, "1.0.9")) std::abort();
    auto again = vd::lib::own_release_address((*offer)->url);
    if (!again || *again != (*offer)->url) std::abort();
  }
  // Accepted addresses are in their final form: reading them again changes nothing.
  if (auto accepted = vd::lib::own_release_address(text)) {
    if (accepted->find("..") != std::string::npos || accepted->find('\\') != std::string::npos)
      std::abort();
    if (vd::lib::own_release_address(*accepted) != accepted) std::abort();
  }
  if (auto accepted = vd::lib::own_site_address(text)) {
    if (accepted->find('\\') != std::string::npos) std::abort();
    if (vd::lib::own_site_address(*accepted) != accepted) std::abort();
  }
  (void)vd::lib::is_newer_version(text, text);
  if (vd::lib::parse_version(text).empty()) std::abort();
  return 0;
}
