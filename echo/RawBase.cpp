#include "echo/RawBase.h"

#include "platform/System.h"

namespace batchping {
namespace {
constexpr int kIcmpProtocol = 1;
}  // namespace

TIdRawBase::TIdRawBase() { SetBufferSize(8192); }

TIdRawBase::~TIdRawBase() = default;  // RawSocket closes itself

TIdSocketHandle& TIdRawBase::OpenRawSocket() {
  if (RawSocket.HandleAllocated()) {
    if (RawSocket.Family() == FFamily) return RawSocket;
    RawSocket.ShutAndClose();  // opened for the other family
  }
  FSocketInUse = RawSocket.OpenIcmpSocket(FSocketPreference, FProtocol, FFamily);
  if (FIcmpTypeFilter != 0 && FProtocol == kIcmpProtocol) {
    if (FFamily == IpFamily::V4) {
      RawSocket.SetIcmpTypeFilter(FIcmpTypeFilter);
    } else {
      RawSocket.Endpoint().SetTypeFilter(kAnswerTypesV6);  // a filter saves work only
    }
  }
  // Once per socket: the option holds for everything it sends.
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
  if (waitMs < 0) return 0;  // a negative wait is not waited
  return ReadDatagramUntil(buffer, length, DeadlineIn(waitMs));
}

int TIdRawBase::ReadDatagramUntil(void* buffer, int length, std::uint64_t deadlineNs) {
  if (length <= 0 || buffer == nullptr) return 0;
  OpenRawSocket();
  for (;;) {
    if (!RawSocket.WaitReadableUntil(deadlineNs)) return 0;
    const int count = RawSocket.ReceiveInto(buffer, length);
    if (count != 0) return count;
    // Readable, yet nothing to read: an error report whose message was
    // already taken. The wait goes on until the deadline.
    if (MonotonicNs() >= deadlineNs) return 0;
  }
}

}  // namespace batchping
