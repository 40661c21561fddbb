// One system socket, opened and closed explicitly: the echo client's view of
// an ICMP endpoint (platform/IcmpEndpoint.h). Failures raise the EId...
// exceptions, made from the endpoint's error values; a refused socket and
// a failed ReceiveInto also leave their code as the calling thread's last
// socket error in TIdStack, where the caller reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/IcmpEndpoint.h"
#include "platform/NativeSocket.h"
#include "platform/SocketFilter.h"
#include "platform/SocketKind.h"

namespace batchping {

class TIdSocketHandle {
 public:
  TIdSocketHandle();
  ~TIdSocketHandle();  // closes the socket as ShutAndClose does
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  // Opens an ICMP socket of the kind wanted (Auto: raw, else the
  // unprivileged kind) and returns the kind opened. A refusal of every kind
  // tried raises EIdInvalidSocket. Whatever the kind, messages are read as
  // a raw socket delivers them, IP header first.
  SocketKind OpenIcmpSocket(SocketKind wanted, int protocol,
                            IpFamily family = IpFamily::V4);
  void SetOption(int level, int option, const void* value, int length);
  // The time-to-live (hop limit) of the datagrams sent from now on.
  void SetTtl(int ttl);
  // The ICMP types (bit n for type n) the system passes to a raw IPv4 ICMP
  // socket; false where it cannot filter (Windows) or for another kind.
  bool SetIcmpTypeFilter(std::uint32_t passedTypes);
  // Attaches a filter program run on every datagram before it is queued;
  // false where the system runs none (Windows) or for another kind.
  bool AttachFilter(std::span<const SocketFilterInstruction> program);
  // How long the ICMP helper waits for the answer to each request sent from
  // now on, after which it gives up on its own; sockets ignore it.
  void SetAnswerWait(int ms);
  // Sends length bytes to the address (a dotted quad, or an IPv6 address
  // on an IPv6 socket) and port in one call.
  void TransmitTo(const std::string& address, int port, const void* buffer, int length);
  // True when the socket becomes readable within ms; a negative wait is not
  // waited. Raises EIdConnClosedGracefully when the handle is not open.
  bool WaitReadable(int ms);
  // The same until a MonotonicNs deadline.
  bool WaitReadableUntil(std::uint64_t deadlineNs);
  // One receive: the datagram's size, or -1 with the last error set. A
  // datagram longer than length fails with 10040 and leaves its first length
  // bytes in the buffer. 0: nothing was left to read (an error report whose
  // message was already taken).
  int ReceiveInto(void* buffer, int length);
  void ShutAndClose();

  bool HandleAllocated() const { return FEndpoint.IsOpen(); }
  NativeSocket Handle() const { return FEndpoint.Handle(); }
  // Datagram for the unprivileged kind from OpenIcmpSocket; Raw for any
  // other socket.
  SocketKind Kind() const { return FEndpoint.Kind(); }
  IpFamily Family() const { return FEndpoint.Family(); }
  // The identifier the system writes into the echo requests of the
  // unprivileged kind (see IcmpEndpoint::Identifier); 0 for a raw socket.
  std::uint16_t IcmpIdentifier() const { return FEndpoint.Identifier().value_or(0); }
  IcmpEndpoint& Endpoint() { return FEndpoint; }

 private:
  IcmpEndpoint FEndpoint;
  int FAnswerWaitMs = 5000;
};

}  // namespace batchping
