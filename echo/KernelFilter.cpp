#include "echo/KernelFilter.h"

#include <cstdint>

namespace batchping {

namespace {

// A 16-bit field that this program writes low byte first, as the filter's
// big-endian half-word load sees it.
std::uint32_t AsLoaded16(std::uint16_t value) {
  return static_cast<std::uint32_t>(((value & 0xFF) << 8) | (value >> 8));
}

std::uint32_t AsLoaded32(const TIdIPv4Bytes& address) {
  return static_cast<std::uint32_t>(address[0]) << 24 |
         static_cast<std::uint32_t>(address[1]) << 16 |
         static_cast<std::uint32_t>(address[2]) << 8 | address[3];
}

constexpr std::uint32_t kAccept = 0xFFFF'FFFF;
constexpr std::uint32_t kDrop = 0;

}  // namespace

EchoReplyFilterProgram EchoReplyFilter(const EchoProbe& probe) {
  // A jump skips the number of instructions it names: the accept return is
  // at 9, the drop return at 10.
  return {{
      /* 0 */ BPF_STMT(BPF_LDX | BPF_B | BPF_MSH, 0),
      /* 1 */ BPF_STMT(BPF_LD | BPF_B | BPF_IND, 0),
      /* 2 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 6),
      /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, 12),
      /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AsLoaded32(probe.destination), 0, 5),
      /* 5 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 4),
      /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AsLoaded16(probe.identifier), 0, 3),
      /* 7 */ BPF_STMT(BPF_LD | BPF_H | BPF_IND, 6),
      /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AsLoaded16(probe.sequence), 0, 1),
      /* 9 */ BPF_STMT(BPF_RET | BPF_K, kAccept),
      /* 10 */ BPF_STMT(BPF_RET | BPF_K, kDrop),
  }};
}

}  // namespace batchping
