// Skips (fails under CI=true) a Qt test that needs raw sockets and network
// namespaces where they cannot be had.
#pragma once

#include <QtTest>

#include "tests/support/Netns.h"
#include "tests/support/Privileges.h"
#include "tests/support/Skip.h"

#define REQUIRE_NAMESPACES_QT()                                                         \
  do {                                                                                  \
    if (!CanOpenRawSockets())                                                           \
      QSKIP_OR_FAIL("needs the right to open raw sockets (root or cap_net_raw)");       \
    const std::string why = netns::UnavailableReason();                                 \
    if (!why.empty()) {                                                                 \
      if (SkipsFailHere()) QFAIL((why + " (CI=true: not skipped, a failure)").c_str()); \
      QSKIP(why.c_str());                                                               \
    }                                                                                   \
  } while (0)
