#include "echo/KernelFilter.h"

#include <cstdint>

namespace batchping {

namespace {

// A 16-bit field that this program writes low byte first, as the filter's
// big-endian half-word load sees it.
std::uint32_t AsLoaded16(std::uint16_t value) {
  return static_cast<std::uint32_t>(((value & 0xFF) << 8) | (value >> 8));
}

std::uint32_t AsLoaded32(const IpAddress::V4Bytes& address) {
  return static_cast<std::uint32_t>(address[0]) << 24 |
         static_cast<std::uint32_t>(address[1]) << 16 |
         static_cast<std::uint32_t>(address[2]) << 8 | address[3];
}

}  // namespace

EchoReplyFilterProgram EchoReplyFilter(const EchoProbe& probe) {
  using namespace SocketFilterCode;
  // A jump skips the number of instructions it names: the accept return is
  // at 9, the drop return at 10.
  return {{
      /* 0 */ FilterStatement(kLdx | kByte | kMsh, 0),
      /* 1 */ FilterStatement(kLd | kByte | kInd, 0),
      /* 2 */ FilterJump(kJmp | kJeq | kConstant, 0, 0, 6),
      /* 3 */ FilterStatement(kLd | kWord | kAbs, 12),
      /* 4 */ FilterJump(kJmp | kJeq | kConstant, AsLoaded32(probe.destination.ToV4()), 0, 5),
      /* 5 */ FilterStatement(kLd | kHalf | kInd, 4),
      /* 6 */ FilterJump(kJmp | kJeq | kConstant, AsLoaded16(probe.identifier), 0, 3),
      /* 7 */ FilterStatement(kLd | kHalf | kInd, 6),
      /* 8 */ FilterJump(kJmp | kJeq | kConstant, AsLoaded16(probe.sequence), 0, 1),
      /* 9 */ FilterStatement(kRet | kConstant, kAccept),
      /* 10 */ FilterStatement(kRet | kConstant, kDrop),
  }};
}

}  // namespace batchping
