// One system socket, opened and closed explicitly. Failures raise the EId...
// exceptions; the calling thread's last socket error is kept in TIdStack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

  // Opens an IPv4 socket; a refusal (no right to raw sockets, among others)
  // raises EIdInvalidSocket.
  void OpenSocket(int type, int protocol);
  // Opens an ICMP socket of the kind wanted (Auto: raw, else datagram) and
  // returns the kind opened. A refusal of every kind tried raises
  // EIdInvalidSocket. The datagram kind is Linux's ICMP datagram socket
  // (platform/IcmpSocket.h) or, on Windows, an ICMP helper handle
  // (platform/IcmpHelper.h); both deliver what a raw socket would.
  SocketKind OpenIcmpSocket(SocketKind wanted, int protocol);
  void SetOption(int level, int option, const void* value, int length);
  // The time-to-live of the datagrams sent from now on.
  void SetTtl(int ttl);
  // The ICMP types (bit n for type n) the system passes to a raw ICMP
  // socket; false where it cannot filter (Windows) or for another kind.
  bool SetIcmpTypeFilter(std::uint32_t passedTypes);
  // Attaches a filter program run on every datagram before it is queued;
  // false where the system runs none (Windows) or for another kind.
  bool AttachFilter(std::span<const SocketFilterInstruction> program);
  // How long the ICMP helper waits for the answer to each request sent from
  // now on, after which it gives up on its own; sockets ignore it.
  void SetAnswerWait(int ms) { FAnswerWaitMs = ms; }
  // Sends length bytes to the dotted-quad address and port in one call.
  void TransmitTo(const std::string& address, int port, const void* buffer, int length);
  // True when the socket becomes readable within ms; a negative wait is not
  // waited. Raises EIdConnClosedGracefully when the handle is not open.
  bool WaitReadable(int ms);
  // One receive: the datagram's size, or -1 with the last error set. A
  // datagram longer than length fails with 10040 and leaves its first length
  // bytes in the buffer. On an ICMP datagram socket the message is rebuilt
  // with the IP header a raw socket delivers, and 0 means nothing was left
  // to read (a pending error whose message was already taken).
  int ReceiveInto(void* buffer, int length);
  void ShutAndClose();

  bool HandleAllocated() const;
  NativeSocket Handle() const { return FHandle; }
  // Datagram for an ICMP datagram socket from OpenIcmpSocket; Raw for any
  // other socket, whose datagrams are read as they come.
  SocketKind Kind() const { return FKind; }
  // The identifier the kernel writes into the echo requests of an ICMP
  // datagram socket (see IcmpDatagramIdentifier).
  std::uint16_t IcmpIdentifier() const;

 private:
  NativeSocket FHandle = kNoSocket;
  SocketKind FKind = SocketKind::Raw;
  int FAnswerWaitMs = 5000;
  // The exchange under way on an ICMP helper handle (Windows only).
  struct HelperExchange;
  std::unique_ptr<HelperExchange> FHelper;
};

}  // namespace batchping
