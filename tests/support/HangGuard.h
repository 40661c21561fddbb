// How long a test waits for something that comes at once on a working
// machine before it gives up: a guard against a hang, far beyond any normal
// run on a loaded machine, never a measure of speed (speed is for the
// benchmarks). Below ctest's limit for a case (120 s), so a hang fails with
// the test's own message.
#pragma once

#include <cstdint>

inline constexpr int kHangGuardMs = 60'000;
inline constexpr std::uint64_t kHangGuardNs = std::uint64_t{kHangGuardMs} * 1'000'000u;
