// The system's handle of an open socket: a file descriptor on POSIX, a
// SOCKET on Windows.
#pragma once

#include <cstdint>

namespace batchping {

#ifdef _WIN32
using NativeSocket = std::uintptr_t;
inline constexpr NativeSocket kNoSocket = ~NativeSocket{0};
#else
using NativeSocket = int;
inline constexpr NativeSocket kNoSocket = -1;
#endif

}  // namespace batchping
