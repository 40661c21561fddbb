#include "echo/RawBase.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "platform/TickDeadline.h"

namespace batchping {

TIdRawBase::TIdRawBase() { SetBufferSize(8192); }

TIdRawBase::~TIdRawBase() = default;  // RawSocket closes itself

TIdSocketHandle& TIdRawBase::OpenRawSocket() {
  if (!RawSocket.HandleAllocated()) {
    FSocketInUse = RawSocket.OpenIcmpSocket(FSocketPreference, FProtocol);
    if (FIcmpTypeFilter != 0 && FProtocol == IPPROTO_ICMP &&
        FSocketInUse == SocketKind::Raw) {
      // The kernel's filter takes the types to block.
      const std::uint32_t blocked = ~FIcmpTypeFilter;
      RawSocket.SetOption(SOL_RAW, ICMP_FILTER, &blocked, sizeof blocked);
    }
  }
  const std::int32_t ttl = FSendTtl;
  RawSocket.SetOption(IPPROTO_IP, IP_TTL, &ttl, sizeof ttl);
  return RawSocket;
}

void TIdRawBase::WriteDatagram(const std::string& host, int port, const void* buffer,
                               int length) {
  const std::string address = TIdStack::LookupHost(host);
  OpenRawSocket();
  RawSocket.TransmitTo(address, port, buffer, length);
}

int TIdRawBase::ReadDatagram(void* buffer, int length, int waitMs) {
  if (length <= 0 || buffer == nullptr) return 0;
  if (waitMs < 0) waitMs = FReceiveTimeout;
  OpenRawSocket();
  const TickDeadline deadline(waitMs);
  int remaining = waitMs;
  for (;;) {
    if (!RawSocket.WaitReadable(remaining)) return 0;
    const int count = RawSocket.ReceiveInto(buffer, length);
    if (count != 0) return count;
    // Readable, yet nothing to read: a datagram socket's pending error
    // whose message was already taken. The wait goes on.
    const std::int64_t left = deadline.Remaining();
    if (left <= 0) return 0;
    remaining = static_cast<int>(left);
  }
}

}  // namespace batchping
