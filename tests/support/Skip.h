// A case that cannot run here (no right, no namespaces, a path out of
// reach) skips with its reason (GoogleTest or Qt Test); in CI (the
// environment's CI is "true") it fails with that reason instead, since a
// skip there would hide a fault.
#pragma once

#include <cstdlib>
#include <string_view>

inline bool SkipsFailHere() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string_view(ci) == "true";
}

// SKIP_OR_FAIL("needs " << what): GoogleTest's skip, or a failure in CI.
// Returns from the current function either way.
#define SKIP_OR_FAIL(reason)                                          \
  do {                                                                \
    if (SkipsFailHere()) {                                            \
      GTEST_FAIL() << reason << " (CI=true: not skipped, a failure)"; \
    } else {                                                          \
      GTEST_SKIP() << reason;                                         \
    }                                                                 \
  } while (0)

// The same for Qt Test: QSKIP_OR_FAIL("needs ..."), a string literal.
#define QSKIP_OR_FAIL(reason)                                                \
  do {                                                                       \
    if (SkipsFailHere()) QFAIL(reason " (CI=true: not skipped, a failure)"); \
    QSKIP(reason);                                                           \
  } while (0)
