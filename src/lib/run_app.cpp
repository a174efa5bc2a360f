#include "lib/run_app.h"

#include <cstdio>

namespace vd {

int run_app(int, char**) {
  std::fputs("varno-durav: not built yet\n", stderr);
  return 101;
}

}  // namespace vd
