/*
 * Puts an exception-raising face on an endpoint that itself reports failure by returned error
 * values. Opening, option and send calls forward to FEndpoint and raise on a nonzero code, except
 * that the two filter calls turn NotSupported into false. ReceiveInto raises nothing of its own:
 * it returns -1 and leaves the code in TIdStack. The usual order is open, send, wait, receive, and
 * both waits refuse a handle that is not open.
 */
#include "platform/IdSocketHandle.h"

#include "platform/IdException.h"
#include "platform/IdStack.h"
#include "platform/System.h"

namespace batchping {
namespace {

constexpr int kIcmp = 1;
// Answers of the ICMP helper up to the largest IP datagram come back
// whole: the client judges each by its content, whatever its size.
constexpr std::size_t kHelperAnswerRoom = 65536;

// The code is stored before the throw because EIdInvalidSocket carries only a fixed text.
[[noreturn]] void Refuse(SocketError error) {
  TIdStack::SetLastError(error.code);
  throw EIdInvalidSocket();
}

// Leaves the thread's last error untouched; the code travels in the exception alone.
void Check(SocketError error) {
  if (error) TIdStack::RaiseSocketError(error.code);
}

}  // namespace

TIdSocketHandle::TIdSocketHandle() = default;
TIdSocketHandle::~TIdSocketHandle() { ShutAndClose(); }

SocketKind TIdSocketHandle::OpenIcmpSocket(SocketKind wanted, int protocol, IpFamily family) {
  EndpointOptions options;
  options.family = family;
  options.kind = wanted;
  // Protocol 1 becomes 0 so that the same call fits either family; other numbers go through
  // unchanged.
  options.protocol = protocol == kIcmp ? 0 : protocol;  // 0: the family's ICMP
  options.answerRoom = kHelperAnswerRoom;
  options.answerWaitMs = FAnswerWaitMs;
  if (const SocketError error = FEndpoint.Open(options)) Refuse(error);
  return FEndpoint.Kind();
}

void TIdSocketHandle::SetOption(int level, int option, const void* value, int length) {
  Check(FEndpoint.SetOption(level, option, value, length));
}

void TIdSocketHandle::SetTtl(int ttl) { Check(FEndpoint.SetTtl(ttl)); }

bool TIdSocketHandle::SetIcmpTypeFilter(std::uint32_t passedTypes) {
  std::uint8_t types[32];
  std::size_t n = 0;
  // Bit n selects type n, so 32 slots always suffice: passedTypes 0x801 gives types {0, 11} and n
  // = 2.
  for (std::uint8_t type = 0; type < 32; ++type) {
    if ((passedTypes >> type & 1u) != 0) types[n++] = type;
  }
  const SocketError error = FEndpoint.SetTypeFilter({types, n});
  if (error.code == SocketErrors::NotSupported) return false;
  Check(error);
  return true;
}

bool TIdSocketHandle::AttachFilter(std::span<const SocketFilterInstruction> program) {
  const SocketError error = FEndpoint.AttachFilter(program);
  if (error.code == SocketErrors::NotSupported) return false;
  Check(error);
  return true;
}

void TIdSocketHandle::SetAnswerWait(int ms) {
  // Kept as well as forwarded, so a wait set before opening still reaches the endpoint through
  // OpenIcmpSocket's options.
  FAnswerWaitMs = ms;
  FEndpoint.SetAnswerWait(ms);
}

void TIdSocketHandle::TransmitTo(const std::string& address, int port, const void* buffer,
                                 int length) {
  IpAddress to;
  if (const auto v6 = IpAddress::ParseV6(address); v6 && Family() == IpFamily::V6) {
    to = *v6;
  } else {
    to = IpAddress::FromV4(TIdStack::DottedQuadBytes(address));
  }
  const auto sent = FEndpoint.SendTo(
      {static_cast<const std::uint8_t*>(buffer), static_cast<std::size_t>(length)}, to, port);
  if (sent.error) TIdStack::RaiseSendError(sent.error.code);
  if (sent.bytes != static_cast<std::size_t>(length)) throw EIdNotAllBytesSent();
}

bool TIdSocketHandle::WaitReadable(int ms) {
  if (!HandleAllocated()) throw EIdConnClosedGracefully();
  if (ms < 0) return false;
  // The span becomes a fixed deadline once, so early wake-ups cannot lengthen the total wait.
  return WaitReadableUntil(DeadlineIn(ms));
}

bool TIdSocketHandle::WaitReadableUntil(std::uint64_t deadlineNs) {
  if (!HandleAllocated()) throw EIdConnClosedGracefully();
  // On till the deadline through signals and wake-ups for nothing of ours.
  for (;;) {
    // Asked before the clock is checked, so a wait of 0 ms still looks at the socket once.
    if (FEndpoint.WaitReadable(deadlineNs)) return true;
    if (MonotonicNs() >= deadlineNs) return false;
  }
}

int TIdSocketHandle::ReceiveInto(void* buffer, int length) {
  IncomingDatagram slot;
  slot.buffer = {static_cast<std::uint8_t*>(buffer), static_cast<std::size_t>(length)};
  SocketError error;
  const std::size_t count = FEndpoint.ReceiveBatch({&slot, 1}, error);
  if (error) {
    TIdStack::SetLastError(error.code);
    return -1;
  }
  if (count == 0) return 0;
  // The endpoint reports the full size even when the buffer is smaller: 120 bytes arriving for a
  // 100-byte buffer give -1 with 10040.
  if (slot.size > slot.buffer.size()) {
    TIdStack::SetLastError(SocketErrors::MessageTooLong);
    return -1;
  }
  return static_cast<int>(slot.size);
}

void TIdSocketHandle::ShutAndClose() { FEndpoint.Close(); }

SocketKind ProbeIcmpSocket(SocketKind wanted) {
  // Declared before the handle, so it is destroyed after it: the socket closes while the library
  // is still running.
  const TIdComponent stack;  // the socket library, started for the probe
  TIdSocketHandle handle;
  return handle.OpenIcmpSocket(wanted, kIcmp);
}

}  // namespace batchping
