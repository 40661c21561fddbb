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

}  // namespace batchping
