// Raw-socket base of the echo client: one IPv4 raw socket with its
// time-to-live, a send to a host, and a receive within a bounded wait.
//
// For ICMP the socket may also be of the unprivileged kind, which needs no
// rights (SocketPreference: Auto tries the raw socket first, then the
// other). Its messages are read as the raw socket delivers them, IP header
// first (platform/IcmpEndpoint.h), so the rest of the client does not tell
// them apart.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/IdSocketHandle.h"
#include "platform/IdStack.h"

namespace batchping {

class TIdRawBase : public TIdComponent {
 public:
  TIdRawBase();
  ~TIdRawBase() override;

  int BufferSize() const { return static_cast<int>(WorkBuffer.size()); }
  void SetBufferSize(int size) {
    WorkBuffer.resize(size > 0 ? static_cast<std::size_t>(size) : 0);
  }
  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& host) { FHost = host; }
  int Port() const { return FPort; }
  void SetPort(int port) { FPort = port; }
  int Protocol() const { return FProtocol; }
  void SetProtocol(int protocol) { FProtocol = protocol; }
  int SendTtl() const { return FSendTtl; }
  // ICMP types (bit n for type n, types below 32) the kernel passes to a raw
  // ICMP socket; 0 passes everything. Applied whenever a raw socket opens
  // (a datagram socket gets only answers to its own requests anyway).
  std::uint32_t IcmpTypeFilter() const { return FIcmpTypeFilter; }
  void SetIcmpTypeFilter(std::uint32_t passedTypes) { FIcmpTypeFilter = passedTypes; }

  // The kind of socket to open: Auto (the default) a raw socket and, when
  // that is refused and Protocol is ICMP, a datagram socket; Raw or
  // Datagram only that kind. Takes effect when the socket next opens.
  SocketKind SocketPreference() const { return FSocketPreference; }
  void SetSocketPreference(SocketKind kind) { FSocketPreference = kind; }
  // The address family of the socket (IPv4 by default); takes effect when
  // the socket next opens.
  IpFamily Family() const { return FFamily; }
  void SetFamily(IpFamily family) { FFamily = family; }
  // The kind of the socket opened last (Raw or Datagram), also after it
  // was closed; nullopt until a socket has opened.
  std::optional<SocketKind> SocketInUse() const { return FSocketInUse; }

  // Opens the socket if it is closed, with its time-to-live and type
  // filter. Raises EIdInvalidSocket when every kind it may open is refused.
  TIdSocketHandle& OpenRawSocket();
  // Resolves host, opens the socket and sends the first length bytes.
  void WriteDatagram(const std::string& host, int port, const void* buffer, int length);
  // One datagram's size, IP header included, 0 when nothing arrived within
  // the wait, -1 when the receive failed. A negative wait means
  // ReceiveTimeout.
  int ReadDatagram(void* buffer, int length, int waitMs);
  // The same until a MonotonicNs deadline, however many readinesses bring
  // nothing to read.
  int ReadDatagramUntil(void* buffer, int length, std::uint64_t deadlineNs);

  TIdSocketHandle RawSocket;

 protected:
  int FReceiveTimeout = 0;

 private:
  std::vector<std::uint8_t> WorkBuffer;
  std::string FHost;
  int FPort = 0;
  int FProtocol = 255;
  int FSendTtl = 128;
  std::uint32_t FIcmpTypeFilter = 0;
  IpFamily FFamily = IpFamily::V4;
  SocketKind FSocketPreference = SocketKind::Auto;
  std::optional<SocketKind> FSocketInUse;
};

class TIdRawClient : public TIdRawBase {
 public:
  int ReceiveTimeout() const { return FReceiveTimeout; }
  void SetReceiveTimeout(int ms) { FReceiveTimeout = ms; }
};

}  // namespace batchping
