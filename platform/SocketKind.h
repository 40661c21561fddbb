// Which kind of endpoint carries ICMP echo: a raw socket (needs root or
// cap_net_raw; Administrator on Windows) or the unprivileged kind (Linux's
// ICMP datagram socket, allowed to every user whose group lies in
// net.ipv4.ping_group_range; Windows' ICMP helper). Auto tries the raw
// socket first and takes the other kind when the raw one is refused.
#pragma once

#include <optional>
#include <string_view>

namespace batchping {

enum class SocketKind { Auto, Raw, Datagram };

// "auto", "raw", "dgram".
constexpr std::string_view SocketKindName(SocketKind kind) {
  switch (kind) {
    case SocketKind::Raw:
      return "raw";
    case SocketKind::Datagram:
      return "dgram";
    case SocketKind::Auto:
      break;
  }
  return "auto";
}

// The kind named by one of the texts of SocketKindName; nullopt for any
// other text.
constexpr std::optional<SocketKind> ParseSocketKind(std::string_view text) {
  for (const SocketKind kind :
       {SocketKind::Auto, SocketKind::Raw, SocketKind::Datagram}) {
    if (text == SocketKindName(kind)) return kind;
  }
  return std::nullopt;
}

// The kind of ICMP socket that pings would go over here (Raw or
// Datagram), found by opening one and closing it again. Raises
// EIdInvalidSocket "Cannot allocate socket." when every kind tried is
// refused.
SocketKind ProbeIcmpSocket(SocketKind wanted);

}  // namespace batchping
