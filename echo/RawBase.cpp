#include "echo/RawBase.h"

#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace batchping {

TIdRawBase::TIdRawBase() { SetBufferSize(8192); }

TIdRawBase::~TIdRawBase() = default;  // RawSocket closes itself

TIdSocketHandle& TIdRawBase::OpenRawSocket() {
  if (!RawSocket.HandleAllocated()) {
    RawSocket.OpenSocket(SOCK_RAW, FProtocol);
    if (FIcmpTypeFilter != 0 && FProtocol == IPPROTO_ICMP) {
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
  if (!RawSocket.WaitReadable(waitMs)) return 0;
  return RawSocket.ReceiveInto(buffer, length);
}

}  // namespace batchping
