// Runs a callable and reports the code of the ldx::Exception it throws, so a
// table of failure cases reads as {input, expected code}.
#pragma once

#include "ldx/core/exception.h"

namespace testing_support {

// The code of the ldx::Exception (or subclass) `f` throws; -1 when it
// returns normally. Other exceptions pass through.
template <class F>
int ThrownCode(F&& f) {
  try {
    f();
  } catch (const ldx::Exception& e) {
    return e.code;
  }
  return -1;
}

}  // namespace testing_support
