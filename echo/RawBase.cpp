#include "echo/RawBase.h"

#include "platform/TickDeadline.h"

namespace batchping {
namespace {
constexpr int kIcmpProtocol = 1;
}  // namespace

TIdRawBase::TIdRawBase() { SetBufferSize(8192); }

TIdRawBase::~TIdRawBase() = default;  // RawSocket closes itself

TIdSocketHandle& TIdRawBase::OpenRawSocket() {
  if (!RawSocket.HandleAllocated()) {
    FSocketInUse = RawSocket.OpenIcmpSocket(FSocketPreference, FProtocol);
    if (FIcmpTypeFilter != 0 && FProtocol == kIcmpProtocol) {
      RawSocket.SetIcmpTypeFilter(FIcmpTypeFilter);
    }
  }
  RawSocket.SetTtl(FSendTtl);
  return RawSocket;
}

void TIdRawBase::WriteDatagram(const std::string& host, int port, const void* buffer,
                               int length) {
  const std::string address = TIdStack::LookupHost(host);
  OpenRawSocket();
  RawSocket.SetAnswerWait(FReceiveTimeout);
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
