// Whether this process may open raw sockets; tests that need them skip
// with a printed reason otherwise (fail, in CI).
#pragma once

#include "tests/support/Skip.h"

bool CanOpenRawSockets();

#define REQUIRE_RAW_SOCKETS()                                                    \
  do {                                                                           \
    if (!CanOpenRawSockets())                                                    \
      SKIP_OR_FAIL("needs the right to open raw sockets (root or cap_net_raw)"); \
  } while (0)
