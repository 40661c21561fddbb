// Whether this process may open raw sockets; tests that need them skip
// with a printed reason otherwise.
#pragma once

bool CanOpenRawSockets();

#define REQUIRE_RAW_SOCKETS()                                         \
  do {                                                                \
    if (!CanOpenRawSockets())                                         \
      GTEST_SKIP() << "needs the right to open raw sockets (root or " \
                      "cap_net_raw)";                                 \
  } while (0)
