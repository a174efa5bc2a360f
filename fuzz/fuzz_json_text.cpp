// JsonText over arbitrary bytes must write what dump writes for the same string and number, and
// its ASCII form what dump writes with ensure_ascii.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "util/json.h"
#include "util/json_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string out;
  vd::JsonText w(out);
  w.begin_array().str(bytes);
  double d = 0;
  if (size >= sizeof d) {
    std::memcpy(&d, data, sizeof d);
    w.real(d);
  }
  w.end_array();
  vd::ojson tree = vd::ojson::array({bytes});
  if (size >= sizeof d) tree.push_back(vd::double_json(d));
  if (out != vd::dump(tree)) std::abort();
  std::string ascii;
  vd::append_ascii(ascii, out);
  if (ascii != tree.dump(-1, ' ', true, vd::ojson::error_handler_t::replace)) std::abort();
  return 0;
}
