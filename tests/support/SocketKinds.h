// The two kinds of ICMP socket, for tests that run their cases over both.
#pragma once

#include <ostream>
#include <string>

#include "platform/SocketKind.h"

namespace batchping {

inline constexpr SocketKind kBothSocketKinds[] = {SocketKind::Raw, SocketKind::Datagram};

// "Raw" / "Datagram" / "Auto": test-name parts.
inline std::string KindName(SocketKind kind) {
  switch (kind) {
    case SocketKind::Raw:
      return "Raw";
    case SocketKind::Datagram:
      return "Datagram";
    case SocketKind::Auto:
      break;
  }
  return "Auto";
}

inline void PrintTo(SocketKind kind, std::ostream* os) { *os << KindName(kind); }

}  // namespace batchping
