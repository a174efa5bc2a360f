#pragma once
// Small helpers shared by the library tests.

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>

#include "util/result.h"

namespace vd::test {

// The value of a result that must have succeeded.
template <class T>
T must(Result<T> r) {
  if (!r.ok()) {
    ADD_FAILURE() << r.error();
    std::abort();
  }
  return std::move(r).value();
}

}  // namespace vd::test
