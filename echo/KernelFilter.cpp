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

// The classic filter's instruction codes (a fixed encoding: class, size,
// mode or operation, source).
constexpr std::uint16_t kLd = 0x00, kLdx = 0x01, kJmp = 0x05, kRet = 0x06;
constexpr std::uint16_t kWord = 0x00, kHalf = 0x08, kByte = 0x10;
constexpr std::uint16_t kAbs = 0x20, kInd = 0x40, kMsh = 0xa0;
constexpr std::uint16_t kJeq = 0x10, kConstant = 0x00;

constexpr SocketFilterInstruction Statement(std::uint16_t code, std::uint32_t k) {
  return {code, 0, 0, k};
}
constexpr SocketFilterInstruction Jump(std::uint16_t code, std::uint32_t k,
                                       std::uint8_t jt, std::uint8_t jf) {
  return {code, jt, jf, k};
}

constexpr std::uint32_t kAccept = 0xFFFF'FFFF;
constexpr std::uint32_t kDrop = 0;

}  // namespace

EchoReplyFilterProgram EchoReplyFilter(const EchoProbe& probe) {
  // A jump skips the number of instructions it names: the accept return is
  // at 9, the drop return at 10.
  return {{
      /* 0 */ Statement(kLdx | kByte | kMsh, 0),
      /* 1 */ Statement(kLd | kByte | kInd, 0),
      /* 2 */ Jump(kJmp | kJeq | kConstant, 0, 0, 6),
      /* 3 */ Statement(kLd | kWord | kAbs, 12),
      /* 4 */ Jump(kJmp | kJeq | kConstant, AsLoaded32(probe.destination.ToV4()), 0, 5),
      /* 5 */ Statement(kLd | kHalf | kInd, 4),
      /* 6 */ Jump(kJmp | kJeq | kConstant, AsLoaded16(probe.identifier), 0, 3),
      /* 7 */ Statement(kLd | kHalf | kInd, 6),
      /* 8 */ Jump(kJmp | kJeq | kConstant, AsLoaded16(probe.sequence), 0, 1),
      /* 9 */ Statement(kRet | kConstant, kAccept),
      /* 10 */ Statement(kRet | kConstant, kDrop),
  }};
}

}  // namespace batchping
