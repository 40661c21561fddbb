// One instruction of a classic socket filter program, in the layout the
// kernel takes (code, true jump, false jump, constant). Only Linux runs
// such programs; elsewhere attaching one does nothing (see
// TIdSocketHandle::AttachFilter).
#pragma once

#include <cstdint>

namespace batchping {

struct SocketFilterInstruction {
  std::uint16_t code = 0;
  std::uint8_t jt = 0;
  std::uint8_t jf = 0;
  std::uint32_t k = 0;
};

// The classic filter's instruction codes (a fixed encoding: class, size,
// mode or operation, source) and its returns.
namespace SocketFilterCode {
constexpr std::uint16_t kLd = 0x00, kLdx = 0x01, kSt = 0x02, kAlu = 0x04, kJmp = 0x05,
                        kRet = 0x06, kMisc = 0x07;
constexpr std::uint16_t kWord = 0x00, kHalf = 0x08, kByte = 0x10;
constexpr std::uint16_t kAbs = 0x20, kInd = 0x40, kMem = 0x60, kMsh = 0xa0;
constexpr std::uint16_t kMul = 0x20, kOr = 0x40, kAnd = 0x50, kLsh = 0x60, kRsh = 0x70,
                        kXor = 0xa0;
constexpr std::uint16_t kJeq = 0x10;
constexpr std::uint16_t kConstant = 0x00, kIndex = 0x08;  // the operand: k or X
constexpr std::uint16_t kTax = 0x00, kTxa = 0x80;
constexpr std::uint32_t kAccept = 0xFFFF'FFFF;
constexpr std::uint32_t kDrop = 0;
}  // namespace SocketFilterCode

constexpr SocketFilterInstruction FilterStatement(std::uint16_t code, std::uint32_t k = 0) {
  return {code, 0, 0, k};
}
// A jump skips the number of instructions it names.
constexpr SocketFilterInstruction FilterJump(std::uint16_t code, std::uint32_t k,
                                             std::uint8_t jt, std::uint8_t jf) {
  return {code, jt, jf, k};
}

}  // namespace batchping
